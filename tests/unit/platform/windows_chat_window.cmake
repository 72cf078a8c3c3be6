# The chat's app window on Windows against a browser stand-in of the tests' own (a real top-level
# window under Wine, on a display of its own: windows/with_wine_display.sh).
if(WIN32 AND TARGET ruvo_platform_windows)
  add_executable(chat_recorder ${CMAKE_CURRENT_LIST_DIR}/windows/chat_recorder.cpp)
  target_compile_definitions(chat_recorder PRIVATE UNICODE _UNICODE)
  target_link_libraries(chat_recorder PRIVATE ruvo_os shell32 user32 gdi32)
  add_executable(windows_chat_window_test ${CMAKE_CURRENT_LIST_DIR}/windows/chat_app_window_test.cpp)
  target_compile_definitions(windows_chat_window_test PRIVATE UNICODE _UNICODE NOMINMAX)
  target_link_libraries(windows_chat_window_test PRIVATE ruvo_platform_windows ruvo_test_fixtures
    shell32 user32 advapi32 GTest::gtest GTest::gmock GTest::gtest_main)
  add_dependencies(windows_chat_window_test chat_recorder)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME windows_chat_window_test
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/windows/with_wine_display.sh ${RUVO_WINE}
              ${CMAKE_BINARY_DIR}/wine-prefix-chat-window $<TARGET_FILE:windows_chat_window_test>
              --gtest_brief=1)
    set_tests_properties(windows_chat_window_test PROPERTIES LABELS desktop TIMEOUT 300
      SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_chat_window_prefix)
  else()
    add_test(NAME windows_chat_window_test COMMAND windows_chat_window_test --gtest_brief=1)
    set_tests_properties(windows_chat_window_test PROPERTIES LABELS desktop TIMEOUT 300)
  endif()
endif()
