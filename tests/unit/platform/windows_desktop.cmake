# The Windows desktop back end against the real Win32 under Wine, on a display of its own
# (windows/with_wine_display.sh).
if(WIN32 AND TARGET ruvo_platform_windows)
  add_executable(windows_desktop_test
    ${CMAKE_CURRENT_LIST_DIR}/windows/windows_desktop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows/msaa_dialog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows/win32_test_window.cpp)
  target_compile_definitions(windows_desktop_test PRIVATE UNICODE _UNICODE NOMINMAX)
  target_link_libraries(windows_desktop_test PRIVATE ruvo_platform_windows ruvo_tools ruvo_test_fixtures user32 gdi32
    GTest::gtest GTest::gmock GTest::gtest_main)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME windows_desktop_test
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/windows/with_wine_display.sh ${RUVO_WINE}
              ${CMAKE_BINARY_DIR}/wine-prefix-desktop $<TARGET_FILE:windows_desktop_test>
              --gtest_brief=1)
    set_tests_properties(windows_desktop_test PROPERTIES LABELS desktop TIMEOUT 300
      SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_desktop_prefix)
    # The screen and the pointer again on a desktop scaled to 150 %, in a prefix of its own.
    add_test(NAME windows_desktop_150_test
      COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/windows/with_wine_display.sh ${RUVO_WINE}
              ${CMAKE_BINARY_DIR}/wine-prefix-desktop-150 $<TARGET_FILE:windows_desktop_test>
              --gtest_brief=1 "--gtest_filter=GdiScreen.*:SendInputTest.Clicks*")
    set_tests_properties(windows_desktop_150_test PROPERTIES LABELS desktop TIMEOUT 300
      SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_desktop_prefix_150
      ENVIRONMENT "RUVO_WINE_DPI=144")
  else()
    add_test(NAME windows_desktop_test COMMAND windows_desktop_test --gtest_brief=1)
    set_tests_properties(windows_desktop_test PROPERTIES LABELS desktop TIMEOUT 300)
  endif()
endif()

# Reading windows through UI Automation, against fakes of its interfaces (no display needed).
if(WIN32 AND TARGET ruvo_platform_windows)
  ruvo_test(uia_tree_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows/uia_tree_test.cpp
    LIBS ruvo_platform_windows oleaut32)
endif()

# The pet window's drawing and geometry as pure functions (GDI draws the text; no display).
if(WIN32 AND TARGET ruvo_platform_windows)
  ruvo_test(win_pet_paint_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows/win_pet_paint_test.cpp
    LIBS ruvo_platform_windows gdi32)
endif()
