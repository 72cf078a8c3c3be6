ruvo_test(global_shortcuts_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/global_shortcuts_test.cpp
  LIBS ruvo_platform_freedesktop)
