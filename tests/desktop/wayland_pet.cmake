# The real program's pet on real Wayland compositors run headless (sway, kwin, mutter, weston), each
# test starting its own; label "wayland". Skipped when a compositor is not installed.
pkg_check_modules(WAYLAND_PET_CLIENT IMPORTED_TARGET wayland-client)
find_program(WAYLAND_SCANNER wayland-scanner)
if(WAYLAND_PET_CLIENT_FOUND AND WAYLAND_SCANNER)
  set(vp_xml ${CMAKE_CURRENT_LIST_DIR}/wayland/virtual-pointer-v1.xml)
  set(vp_dir ${CMAKE_CURRENT_BINARY_DIR}/wayland_click)
  add_custom_command(
    OUTPUT ${vp_dir}/virtual-pointer-v1-client.h ${vp_dir}/virtual-pointer-v1.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vp_dir}
    COMMAND ${WAYLAND_SCANNER} client-header ${vp_xml} ${vp_dir}/virtual-pointer-v1-client.h
    COMMAND ${WAYLAND_SCANNER} private-code ${vp_xml} ${vp_dir}/virtual-pointer-v1.c
    DEPENDS ${vp_xml}
    VERBATIM)
  add_executable(wayland-click ${CMAKE_CURRENT_LIST_DIR}/wayland/wayland_click.c
    ${vp_dir}/virtual-pointer-v1.c ${vp_dir}/virtual-pointer-v1-client.h)
  target_include_directories(wayland-click PRIVATE ${vp_dir})
  target_link_libraries(wayland-click PRIVATE PkgConfig::WAYLAND_PET_CLIENT)

  add_executable(wayland_pet_test ${CMAKE_CURRENT_LIST_DIR}/wayland/pet_surface_test.cpp)
  target_link_libraries(wayland_pet_test PRIVATE ruvo_test_fixtures GTest::gtest GTest::gtest_main)
  target_compile_definitions(wayland_pet_test PRIVATE
    RUVO_BINARY="$<TARGET_FILE:ruvo>"
    RUVO_WITH_COMPOSITOR="${PROJECT_SOURCE_DIR}/tests/wayland/with_compositor.sh"
    WAYLAND_CLICK="$<TARGET_FILE:wayland-click>"
    CLICK_RECORDER="${CMAKE_CURRENT_LIST_DIR}/wayland/click_recorder.py"
    MUTTER_CLICK="${CMAKE_CURRENT_LIST_DIR}/wayland/mutter_click.py"
    SEAT_PICTURE="${CMAKE_CURRENT_LIST_DIR}/wayland/seat_picture.py")
  add_dependencies(wayland_pet_test ruvo wayland-click)
  add_test(NAME wayland_pet_test COMMAND wayland_pet_test --gtest_brief=1)
  set_tests_properties(wayland_pet_test PROPERTIES LABELS wayland TIMEOUT 300)
endif()
