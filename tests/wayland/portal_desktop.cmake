# Screen and input on real Wayland desktops started headless with PipeWire and the portals
# (with_compositor.sh --portals): mutter with its portal and consent dialogs, sway with the
# wlroots portal and virtual devices.
pkg_check_modules(WAYLAND_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WAYLAND_TEST_ATSPI REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0)
pkg_check_modules(WAYLAND_TEST_PNG REQUIRED IMPORTED_TARGET libpng)
add_executable(ruvo_input_probe ${CMAKE_CURRENT_LIST_DIR}/input_probe.cpp)
target_link_libraries(ruvo_input_probe PRIVATE PkgConfig::WAYLAND_TEST_GTK)
add_executable(ruvo_consent_dialog ${CMAKE_CURRENT_LIST_DIR}/consent_dialog.cpp)
target_link_libraries(ruvo_consent_dialog PRIVATE PkgConfig::WAYLAND_TEST_ATSPI)

add_executable(portal_desktop_test ${CMAKE_CURRENT_LIST_DIR}/portal_desktop_test.cpp)
target_link_libraries(portal_desktop_test PRIVATE ruvo_platform_wayland PkgConfig::WAYLAND_TEST_PNG
  GTest::gtest GTest::gtest_main)
target_compile_definitions(portal_desktop_test PRIVATE
  RUVO_INPUT_PROBE="$<TARGET_FILE:ruvo_input_probe>"
  RUVO_CONSENT_DIALOG="$<TARGET_FILE:ruvo_consent_dialog>")
target_include_directories(portal_desktop_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(portal_desktop_test ruvo_input_probe ruvo_consent_dialog)
# One desktop per case on mutter: its portal keeps the state of one consent dialog into the
# next, so cases sharing a desktop would test each other.
set(cases
  "mutter_screen:mutter:*MutterScreen*"
  "mutter_refusal:mutter:*MutterRefused*"
  "mutter_input:mutter:*MutterPointer*"
  "sway:sway:*Sway*:*Points*")
# The real program, headless, on each desktop.
add_executable(portal_program_test ${CMAKE_CURRENT_LIST_DIR}/portal_program_test.cpp)
target_include_directories(portal_program_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(portal_program_test PRIVATE ruvo_util ruvo_platform ruvo_test_fixtures
  PkgConfig::WAYLAND_TEST_PNG GTest::gtest GTest::gtest_main)
target_compile_definitions(portal_program_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>"
  RUVO_INPUT_PROBE="$<TARGET_FILE:ruvo_input_probe>"
  RUVO_CONSENT_DIALOG="$<TARGET_FILE:ruvo_consent_dialog>")
add_dependencies(portal_program_test ruvo ruvo_input_probe ruvo_consent_dialog)
list(APPEND cases
  "program_mutter:mutter:*OnMutter*:program"
  "program_sway:sway:*OnSway*:program")
foreach(case ${cases})
  string(REPLACE ":" ";" parts "${case}")
  list(POP_FRONT parts name compositor)
  set(binary portal_desktop_test)
  if(parts MATCHES "program$")
    list(POP_BACK parts)
    set(binary portal_program_test)
  endif()
  list(JOIN parts ":" filter)
  add_test(NAME portal_desktop_${name}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_compositor.sh --portals --no-xwayland --no-seat
            ${compositor}
            $<TARGET_FILE:${binary}> --gtest_brief=1 --gtest_filter=${filter})
  set_tests_properties(portal_desktop_${name} PROPERTIES
    LABELS wayland TIMEOUT 120 SKIP_RETURN_CODE 77)
  # The wlroots Screenshot portal writes every picture to one fixed file (/tmp/out.png): two
  # sway desktops at once would read each other's.
  if(compositor STREQUAL "sway")
    set_tests_properties(portal_desktop_${name} PROPERTIES RESOURCE_LOCK wlroots_screenshot_file)
  endif()
endforeach()
# At output scales of 2 and 1.5: the real program's picture (on sway against the compositor's
# own), and its clicks against what the picture shows.
foreach(scaled "sway:2:1280x800" "sway:1.5:1920x1200" "mutter:2:2560x1600"
               "mutter:1.5:1920x1200")
  string(REPLACE ":" ";" parts "${scaled}")
  list(GET parts 0 compositor)
  list(GET parts 1 scale)
  list(GET parts 2 size)
  string(REPLACE "." "_" tag "${scale}")
  set(name portal_desktop_program_${compositor}_scale${tag})
  set(filter *OnScaledSway*)
  if(compositor STREQUAL "mutter")
    set(filter *OnScaledMutter*)
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_compositor.sh --portals --no-xwayland --no-seat
            --scale ${scale} --size ${size} ${compositor}
            $<TARGET_FILE:portal_program_test> --gtest_brief=1 --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES LABELS wayland TIMEOUT 120 SKIP_RETURN_CODE 77)
  if(compositor STREQUAL "sway")
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wlroots_screenshot_file)
  endif()
endforeach()
