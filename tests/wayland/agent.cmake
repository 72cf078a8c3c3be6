# The real program in each compositor's session: controls of Wayland windows, the clipboard,
# and what the model and the settings view are told; on weston, where XWayland's input is all
# there is, the pointer and keys failing on a Wayland window.
ruvo_wayland_test(wayland_agent_test COMPOSITORS sway mutter kwin TIMEOUT 180
  FILTER -*X11Only*
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_agent_test.cpp
  LIBS ruvo_util ruvo_platform)
target_compile_definitions(wayland_agent_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(wayland_agent_test ruvo)
ruvo_wayland_test(wayland_agent_test COMPOSITORS weston TIMEOUT 120 FILTER *X11Only*)
