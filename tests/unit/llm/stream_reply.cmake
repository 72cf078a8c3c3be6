ruvo_test(stream_reply_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_reply_test.cpp
  LIBS ruvo_llm)
