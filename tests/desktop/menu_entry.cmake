# make install into a private prefix, the menu entry launched with gio, make uninstall.
add_test(NAME menu_entry_test
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_display.sh ${CMAKE_CURRENT_LIST_DIR}/menu_entry_test.sh
          ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
set_tests_properties(menu_entry_test PROPERTIES LABELS desktop TIMEOUT 120 SKIP_RETURN_CODE 77)
