# Capture, pointer and accessibility rectangles on one coordinate space: compositors, two
# monitors, a scaled dialog.
pkg_check_modules(SCREEN_SPACE_X REQUIRED IMPORTED_TARGET x11 xrandr)
ruvo_desktop_test(screen_space_test TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_space_test.cpp
  LIBS ruvo_tools ruvo_platform_x11 ruvo_platform_atspi PkgConfig::SCREEN_SPACE_X)
