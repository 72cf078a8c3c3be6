ruvo_test(desktop_tools_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/input_tools_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui_tools_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/screen_tools_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/action_check_test.cpp
  LIBS ruvo_tools)
