ruvo_test(tools_memory_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_tools_test.cpp
  LIBS ruvo_tools ruvo_memory)
