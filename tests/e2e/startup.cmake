ruvo_test(startup_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_e2e_test.cpp
  LIBS ruvo_util ruvo_platform_freedesktop)
target_compile_definitions(startup_e2e_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(startup_e2e_test ruvo)
