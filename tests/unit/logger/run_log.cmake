ruvo_test(logger_run_log_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_log_test.cpp
  LIBS ruvo_logger)
