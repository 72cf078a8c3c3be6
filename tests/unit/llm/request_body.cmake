ruvo_test(request_body_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/request_body_test.cpp
  LIBS ruvo_llm)
