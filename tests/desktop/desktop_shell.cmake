pkg_check_modules(DESKTOP_TEST_X REQUIRED IMPORTED_TARGET x11 xtst xext)
ruvo_desktop_test(gtk_shell_test TIMEOUT 90
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_shell_test.cpp
  LIBS ruvo_platform_gtk ruvo_platform_atspi ruvo_platform_x11 ruvo_lib PkgConfig::DESKTOP_TEST_X)
target_compile_definitions(gtk_shell_test PRIVATE RUVO_CHAT_PAGE="$<TARGET_FILE:ruvo-chat-page>")
ruvo_desktop_test(hotkeys_notify_test TIMEOUT 60
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hotkeys_notify_test.cpp
  LIBS ruvo_platform_x11 ruvo_platform_freedesktop PkgConfig::DESKTOP_TEST_X)
