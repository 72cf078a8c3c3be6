# The real program in each compositor's session: controls of Wayland windows, the clipboard,
# and what the model and the settings view are told; on weston, which shares no picture of its
# screen and where XWayland's input is all there is, the capture and the pointer and keys on a
# Wayland window failing with the reason, and the X11 window still operated.
ruvo_wayland_test(wayland_agent_test COMPOSITORS sway mutter kwin TIMEOUT 180
  FILTER -*X11Only*:*OnWeston*
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_agent_test.cpp
  LIBS ruvo_util ruvo_platform)
target_compile_definitions(wayland_agent_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>"
  RUVO_INPUT_PROBE="$<TARGET_FILE:ruvo_input_probe>")
add_dependencies(wayland_agent_test ruvo ruvo_input_probe)
ruvo_wayland_test(wayland_agent_test COMPOSITORS weston TIMEOUT 180)
