ruvo_test(process_list_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_list_test.cpp
  LIBS ruvo_platform_posix)
