ruvo_test(command_gate_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_gate_e2e_test.cpp
  LIBS ruvo_util ruvo_platform)
target_compile_definitions(command_gate_e2e_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(command_gate_e2e_test ruvo)
