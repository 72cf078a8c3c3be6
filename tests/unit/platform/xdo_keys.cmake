ruvo_test(xdo_keys_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xdo_keys_test.cpp
  LIBS ruvo_platform_x11)
