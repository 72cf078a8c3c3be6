ruvo_test(local_models_e2e_test LABEL e2e TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_models_e2e_test.cpp
  LIBS ruvo_util ruvo_platform)
target_compile_definitions(local_models_e2e_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(local_models_e2e_test ruvo)
