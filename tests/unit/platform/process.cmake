ruvo_test(process_runner_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_runner_test.cpp
  LIBS ruvo_platform_posix)
ruvo_test(linux_host_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_host_test.cpp
  LIBS ruvo_platform_freedesktop)
ruvo_test(self_excluded_facilities_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/self_excluded_test.cpp
  LIBS ruvo_platform)
