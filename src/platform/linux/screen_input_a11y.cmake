# Screen capture (X11, XRandR, XShm), synthetic input (libxdo/XTest) and the AT-SPI2 tree.
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xext xrandr xtst)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
find_library(XDO_LIBRARY xdo REQUIRED)
target_sources(ruvo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/x11_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xdo_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atspi_accessibility.cpp)
target_link_libraries(ruvo_platform PRIVATE PkgConfig::X11LIBS PkgConfig::ATSPI ${XDO_LIBRARY})
