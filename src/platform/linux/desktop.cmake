# The desktop back end: the GTK/WebKit pet window, its clipboard, notifications and the
# global shortcut.
# A library of its own, so that only the program and the desktop tests link GTK.
pkg_check_modules(DESKTOP_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libnotify x11)
add_library(ruvo_desktop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gtk_shell_clipboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libnotify_notifier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_hotkeys.cpp)
target_include_directories(ruvo_desktop PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ruvo_desktop PUBLIC ruvo_platform PRIVATE PkgConfig::DESKTOP_GTK)
