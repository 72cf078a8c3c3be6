ruvo_test(event_queue_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_queue_test.cpp
  LIBS ruvo_lib)
