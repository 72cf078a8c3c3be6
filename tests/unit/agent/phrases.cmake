ruvo_test(agent_phrases_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/phrases_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prompt_test.cpp
  LIBS ruvo_agent)
