# Screenshots are resampled by image_resize.cpp, sent as JPEG (turbojpeg) and saved as PNG.
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(ruvo_tools PRIVATE PkgConfig::TURBOJPEG PkgConfig::LIBPNG)
