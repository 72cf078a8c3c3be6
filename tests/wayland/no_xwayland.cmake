# Sessions with no X server at all (--no-xwayland): the real program's pet, process list and
# description of the session, and its controls of Wayland windows (wayland_agent_test's cases
# that need no X server, run again in such a session).
ruvo_wayland_test(no_xwayland_test COMPOSITORS sway mutter kwin TIMEOUT 180
  HARNESS --no-xwayland
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/no_xwayland_test.cpp
  LIBS ruvo_util ruvo_platform)
target_compile_definitions(no_xwayland_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(no_xwayland_test ruvo)
ruvo_wayland_test(wayland_agent_test COMPOSITORS sway mutter kwin TIMEOUT 180
  HARNESS --no-xwayland SUFFIX _no_xwayland
  FILTER *ClickUi*:*TypeIntoUi*:*Clipboard*)
# A click on the cat on sway, through the compositor's virtual pointer.
target_compile_definitions(no_xwayland_test PRIVATE WAYLAND_CLICK="$<TARGET_FILE:wayland-click>")
add_dependencies(no_xwayland_test wayland-click)
