# The web tools parse pages with libxml2's HTML parser (the same library on every system).
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
target_link_libraries(ruvo_tools PUBLIC PkgConfig::LIBXML2)
