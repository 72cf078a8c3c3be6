# The file tools write archives with libzip (small files deflated ahead with zlib itself) and
# lower-case names with ICU.
pkg_check_modules(RUVO_LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(RUVO_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(RUVO_FILES_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(ruvo_tools PRIVATE PkgConfig::RUVO_LIBZIP PkgConfig::RUVO_ZLIB
                                         PkgConfig::RUVO_FILES_ICU)
