ruvo_test(autostart_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/autostart_test.cpp
  LIBS ruvo_lib)
