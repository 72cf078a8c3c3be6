ruvo_test(agent_turn_test LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/turn_test.cpp
  LIBS ruvo_agent)
ruvo_test(context_fit_test LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/context_fit_test.cpp
  LIBS ruvo_agent)
