# The file tools write archives with libzip and lower-case names with ICU.
pkg_check_modules(RUVO_LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(RUVO_FILES_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(ruvo_tools PRIVATE PkgConfig::RUVO_LIBZIP PkgConfig::RUVO_FILES_ICU)
