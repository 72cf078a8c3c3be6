# What the factory makes of each compositor's session, and XTest through XWayland reaching
# X11 windows only.
ruvo_wayland_test(wayland_session_test COMPOSITORS sway mutter kwin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_session_test.cpp
  LIBS ruvo_platform_services ruvo_platform_x11)
# weston: no portal and no virtual devices, so the factory falls back on XWayland's input (its
# XWayland has no seat and ends on synthetic input: the factory's choice only).
ruvo_wayland_test(wayland_session_test COMPOSITORS weston FILTER *TheFactory*)
