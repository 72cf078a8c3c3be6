# The real program in each compositor's session: controls of Wayland windows, the X11-only
# pointer and keys, the clipboard, and what the model and the settings view are told.
ruvo_wayland_test(wayland_agent_test COMPOSITORS sway mutter kwin TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_agent_test.cpp
  LIBS ruvo_util ruvo_platform)
target_compile_definitions(wayland_agent_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(wayland_agent_test ruvo)
