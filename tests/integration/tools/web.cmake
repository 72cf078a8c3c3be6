ruvo_test(web_tools_test LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/web_tools_test.cpp
  LIBS ruvo_tools)
