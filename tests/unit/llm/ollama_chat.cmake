ruvo_test(ollama_chat_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ollama_chat_test.cpp
  LIBS ruvo_llm)
