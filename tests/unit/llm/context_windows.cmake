ruvo_test(context_windows_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/context_windows_test.cpp
  LIBS ruvo_llm)
