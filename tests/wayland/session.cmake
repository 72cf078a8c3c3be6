# What the factory makes of each compositor's session, and XTest through XWayland reaching
# X11 windows only.
# weston (nested in an X server, which gives its seat a keyboard and pointer) has no portal
# and no virtual devices: the factory falls back on XWayland's input there.
ruvo_wayland_test(wayland_session_test COMPOSITORS sway mutter kwin weston
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_session_test.cpp
  LIBS ruvo_platform_services ruvo_platform_x11)
