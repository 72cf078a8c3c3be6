ruvo_test(autostart_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/autostart_e2e_test.cpp
  LIBS ruvo_util ruvo_platform)
target_compile_definitions(autostart_e2e_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(autostart_e2e_test ruvo)
