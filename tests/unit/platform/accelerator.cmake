ruvo_test(accelerator_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accelerator_test.cpp
  LIBS ruvo_platform_x11)
