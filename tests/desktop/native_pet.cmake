# The real program's cat drawn by its own window, and the chat page that exists only while
# it is wanted, under a compositor.
pkg_check_modules(NATIVE_PET_DEPS REQUIRED IMPORTED_TARGET x11 cairo atspi-2 gobject-2.0)
ruvo_desktop_test(native_pet_test TIMEOUT 240
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/native_pet_test.cpp
  LIBS ruvo_platform PkgConfig::NATIVE_PET_DEPS)
target_compile_definitions(native_pet_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>"
  RUVO_SPRITES_DIR="${PROJECT_SOURCE_DIR}/ui/sprites")
add_dependencies(native_pet_test ruvo)
