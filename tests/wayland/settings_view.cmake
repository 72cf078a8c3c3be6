# The settings view's "This desktop" group, in headless Chromium against the real program, on
# the portal desktops (the page test lives with the others in tests/ui).
foreach(compositor mutter sway)
  add_test(NAME ui_desktop_session_${compositor}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_compositor.sh --portals --no-xwayland --no-seat
            ${compositor}
            ${RUVO_NODE} --test --test-reporter=spec
            ${PROJECT_SOURCE_DIR}/tests/ui/desktop_session.wayland.mjs)
  set_tests_properties(ui_desktop_session_${compositor} PROPERTIES
    LABELS wayland TIMEOUT 180 SKIP_RETURN_CODE 77
    ENVIRONMENT "RUVO_UI_DIST=${RUVO_UI_DIST};RUVO_UI_NODE_MODULES=${RUVO_UI_NODE_MODULES};RUVO_BINARY=$<TARGET_FILE:ruvo>;RUVO_INPUT_PROBE=$<TARGET_FILE:ruvo_input_probe>;RUVO_CONSENT_DIALOG=$<TARGET_FILE:ruvo_consent_dialog>")
  if(compositor STREQUAL "sway")
    set_tests_properties(ui_desktop_session_${compositor} PROPERTIES
      RESOURCE_LOCK wlroots_screenshot_file)
  endif()
endforeach()
