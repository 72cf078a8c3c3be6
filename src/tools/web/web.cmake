# The web tools parse pages with gumbo.
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
target_link_libraries(ruvo_tools PRIVATE PkgConfig::GUMBO)
