# The accessibility and input tools against real programs: a GTK4 calculator, a browser, a Qt
# editor, a scaled GTK3 dialog, a web page inside a GTK window, and typing with other keyboard
# layouts.
pkg_check_modules(REAL_APPS_X REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(REAL_APPS_WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
add_executable(web_page_window ${CMAKE_CURRENT_LIST_DIR}/web_page_window.cpp)
target_link_libraries(web_page_window PRIVATE PkgConfig::REAL_APPS_WEBVIEW)
ruvo_desktop_test(real_apps_test TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/real_apps_test.cpp
  LIBS ruvo_tools ruvo_platform_x11 ruvo_platform_atspi PkgConfig::REAL_APPS_X)
target_compile_definitions(real_apps_test PRIVATE
  WEB_PAGE_WINDOW="$<TARGET_FILE:web_page_window>")
add_dependencies(real_apps_test web_page_window)
