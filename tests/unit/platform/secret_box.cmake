ruvo_test(secret_box_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_box_test.cpp
  LIBS ruvo_platform_freedesktop)
