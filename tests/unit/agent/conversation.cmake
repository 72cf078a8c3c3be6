ruvo_test(agent_conversation_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/conversation_test.cpp
  LIBS ruvo_agent)
