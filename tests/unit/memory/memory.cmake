ruvo_test(memory_store_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_store_test.cpp
  LIBS ruvo_memory)
