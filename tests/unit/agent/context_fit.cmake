ruvo_test(context_fit_unit_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/context_fit_test.cpp
  LIBS ruvo_agent)
