# The real program's agent with the chat panel open over a dialog, under a compositor.
pkg_check_modules(SELF_EXCLUDED_X REQUIRED IMPORTED_TARGET x11)
ruvo_desktop_test(self_excluded_test TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/self_excluded_test.cpp
  LIBS ruvo_platform_atspi ruvo_platform_x11 PkgConfig::SELF_EXCLUDED_X)
target_compile_definitions(self_excluded_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(self_excluded_test ruvo)

# A picture of the screen without one window, composed from what lies beneath it.
ruvo_desktop_test(screen_beneath_test TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_beneath_test.cpp
  LIBS ruvo_platform_x11 PkgConfig::SELF_EXCLUDED_X)
