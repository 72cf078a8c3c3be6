# The clipboards and the window titles of the process list, on the virtual display.
pkg_check_modules(SESSION_TEST_X11 REQUIRED IMPORTED_TARGET x11)
ruvo_desktop_test(clipboard_test TIMEOUT 90
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clipboard_test.cpp
  LIBS ruvo_platform_gtk ruvo_platform_freedesktop ruvo_platform_posix)
ruvo_desktop_test(window_titles_test TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_titles_test.cpp
  LIBS ruvo_platform_posix ruvo_platform_x11 PkgConfig::SESSION_TEST_X11)
