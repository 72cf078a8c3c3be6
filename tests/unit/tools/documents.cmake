ruvo_test(python_finder_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/python_finder_test.cpp
  LIBS ruvo_tools)
