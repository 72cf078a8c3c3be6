ruvo_test(os_facilities_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_facilities_test.cpp
  LIBS ruvo_os)
ruvo_test(charset_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/charset_test.cpp
  LIBS ruvo_os)
