ruvo_test(launcher_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launcher_test.cpp
  LIBS ruvo_platform_freedesktop ruvo_platform_posix)
ruvo_test(autostart_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xdg_autostart_test.cpp
  LIBS ruvo_platform_freedesktop)
