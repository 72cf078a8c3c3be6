ruvo_test(wayland_compositor_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_compositor_test.cpp
  LIBS ruvo_platform_wayland)
