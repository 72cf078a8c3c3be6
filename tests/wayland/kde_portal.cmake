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
# One desktop per case: the portal keeps a session's state into the next. Without XWayland, as
# the other portal tests: with an X server beside it, the portal started by the bus takes Qt's
# X11 platform (nothing sets QT_QPA_PLATFORM as a Plasma session does) and cannot reach kwin's
# screen-sharing protocol.
foreach(case "input:*ThePointerAndKeys*" "refusal:*ScreenSharing*")
  string(REPLACE ":" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 filter)
  add_test(NAME portal_desktop_kde_${name}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_compositor.sh --portals --no-xwayland kwin
            $<TARGET_FILE:kde_portal_test> --gtest_brief=1 --gtest_filter=${filter})
  set_tests_properties(portal_desktop_kde_${name} PROPERTIES
    LABELS wayland TIMEOUT 120 SKIP_RETURN_CODE 77)
endforeach()
