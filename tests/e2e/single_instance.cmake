ruvo_test(single_instance_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/single_instance_e2e_test.cpp
  LIBS ruvo_util)
target_compile_definitions(single_instance_e2e_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(single_instance_e2e_test ruvo)
