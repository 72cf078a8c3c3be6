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
    ${CMAKE_CURRENT_LIST_DIR}/approvals_test.cpp
  LIBS ruvo_tools)
