ruvo_test(instance_lock_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_lock_test.cpp
  LIBS ruvo_platform_posix)
