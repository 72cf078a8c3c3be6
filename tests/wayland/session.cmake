# What the factory makes of each compositor's session, and XTest through XWayland reaching
# X11 windows only.
ruvo_wayland_test(wayland_session_test COMPOSITORS sway mutter kwin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_session_test.cpp
  LIBS ruvo_platform_services ruvo_platform_x11)
