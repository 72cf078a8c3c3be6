ruvo_test(chat_message_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chat_message_test.cpp
  LIBS ruvo_llm)
