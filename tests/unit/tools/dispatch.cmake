ruvo_test(tools_dispatch_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/args_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dispatch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/taint_test.cpp
  LIBS ruvo_tools)
