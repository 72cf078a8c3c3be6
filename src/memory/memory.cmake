# Unicode letter/number classes and full lower-casing for memory tokens.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET GLOBAL icu-uc)
target_link_libraries(ruvo_memory PRIVATE PkgConfig::ICU_UC)
