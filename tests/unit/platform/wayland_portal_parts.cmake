ruvo_test(wayland_portal_parts_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wayland_portal_parts_test.cpp
  LIBS ruvo_platform_wayland)
