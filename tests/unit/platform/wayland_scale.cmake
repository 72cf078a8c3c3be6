ruvo_test(wayland_scale_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_scale_test.cpp
  LIBS ruvo_platform_wayland)
