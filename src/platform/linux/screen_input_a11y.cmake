# Screen capture (X11, XRandR, XShm), synthetic input (libxdo/XTest), the AT-SPI2 tree and
# the window titles of the process list.
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xext xrandr xtst xcomposite)
# The AT-SPI2 protocol is spoken over GDBus; atspi-2 supplies only its role and state numbers.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_library(XDO_LIBRARY xdo REQUIRED)
target_sources(ruvo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/x11_display.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_composition.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_window_titles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdo_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atspi_placement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atspi_accessibility.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proc_stat.cpp)
target_include_directories(ruvo_platform PRIVATE ${ATSPI_INCLUDE_DIRS})
target_link_libraries(ruvo_platform PRIVATE PkgConfig::X11LIBS PkgConfig::GIO ${XDO_LIBRARY})
