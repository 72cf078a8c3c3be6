ruvo_test(scheduler_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/schedule_store_test.cpp ${CMAKE_CURRENT_LIST_DIR}/scheduler_loop_test.cpp
  LIBS ruvo_scheduler)
