# KDE's own portal on kwin: its consent dialogs answered through the accessibility tree, and
# the real program seeing and operating the desktop after them.
add_executable(kde_portal_test ${CMAKE_CURRENT_LIST_DIR}/kde_portal_test.cpp)
target_include_directories(kde_portal_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kde_portal_test PRIVATE ruvo_util ruvo_platform ruvo_test_fixtures
  PkgConfig::WAYLAND_TEST_PNG GTest::gtest GTest::gtest_main)
target_compile_definitions(kde_portal_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>"
  RUVO_INPUT_PROBE="$<TARGET_FILE:ruvo_input_probe>"
  RUVO_CONSENT_DIALOG="$<TARGET_FILE:ruvo_consent_dialog>")
add_dependencies(kde_portal_test ruvo ruvo_input_probe ruvo_consent_dialog)
