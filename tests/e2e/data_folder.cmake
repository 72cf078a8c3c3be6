ruvo_test(data_folder_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_folder_e2e_test.cpp
  LIBS ruvo_util)
target_compile_definitions(data_folder_e2e_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(data_folder_e2e_test ruvo)
