ruvo_test(shell_command_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shell_command_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/system_tools_test.cpp
  LIBS ruvo_tools ruvo_platform_posix)
# The stand-in `powershell` the tests put on PATH.
if(TARGET shell_command_test)
  target_compile_definitions(shell_command_test PRIVATE
    RUVO_FAKE_POWERSHELL="${PROJECT_SOURCE_DIR}/tests/fixtures/fake_powershell.sh")
endif()

ruvo_test(approvals_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/risky_patterns_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/command_check_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cmd_check_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/approvals_test.cpp
  LIBS ruvo_tools)

# The agent's shell on Windows with the real runner; a stand-in powershell.exe that prints
# nothing is the tests' helper program under that name.
if(WIN32)
  ruvo_test(windows_shell_test LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/windows_shell_test.cpp
    LIBS ruvo_tools ruvo_platform_windows)
  if(TARGET windows_shell_test AND TARGET win_test_child)
    add_custom_command(TARGET windows_shell_test POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:windows_shell_test>/stub-shell
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:win_test_child>
              $<TARGET_FILE_DIR:windows_shell_test>/stub-shell/powershell.exe)
    add_dependencies(windows_shell_test win_test_child)
  endif()
endif()
