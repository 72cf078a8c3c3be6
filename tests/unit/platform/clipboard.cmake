ruvo_test(command_clipboard_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_clipboard_test.cpp
  LIBS ruvo_platform_freedesktop ruvo_platform_posix)
