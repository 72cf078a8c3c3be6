pkg_check_modules(DESKTOP_TOOLS_X REQUIRED IMPORTED_TARGET x11)
ruvo_desktop_test(desktop_tools_live_test TIMEOUT 90
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/desktop_tools_test.cpp
  LIBS ruvo_tools ruvo_platform_x11 ruvo_platform_atspi PkgConfig::DESKTOP_TOOLS_X)
# The GTK window the tests operate.
target_compile_definitions(desktop_tools_live_test PRIVATE
  RUVO_UI_PEER="${CMAKE_CURRENT_LIST_DIR}/ui_peer.py")
