ruvo_test(text_tool_calls_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_tool_calls_test.cpp
  LIBS ruvo_llm)
ruvo_test(request_adaptation_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/request_adaptation_test.cpp
  LIBS ruvo_llm)
ruvo_test(local_servers_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_servers_test.cpp
  LIBS ruvo_llm)
