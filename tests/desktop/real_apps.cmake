# The accessibility and input tools against real programs: a GTK4 calculator, a browser, a Qt
# editor, a scaled GTK3 dialog, and typing with other keyboard layouts.
pkg_check_modules(REAL_APPS_X REQUIRED IMPORTED_TARGET x11)
ruvo_desktop_test(real_apps_test TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/real_apps_test.cpp
  LIBS ruvo_tools PkgConfig::REAL_APPS_X)
