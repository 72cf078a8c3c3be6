# The real program's window on virtual screens of chosen sizes (each case starts its own Xvfb).
pkg_check_modules(PET_WINDOW_X REQUIRED IMPORTED_TARGET x11)
ruvo_desktop_test(pet_window_test TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pet_window_test.cpp
  LIBS PkgConfig::PET_WINDOW_X)
target_compile_definitions(pet_window_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(pet_window_test ruvo)
