ruvo_test(bridge_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_e2e_test.cpp ${CMAKE_CURRENT_LIST_DIR}/bridge_abuse_test.cpp
  LIBS ruvo_util ruvo_platform_freedesktop)
target_compile_definitions(bridge_e2e_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(bridge_e2e_test ruvo)

ruvo_test(credentials_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/credentials_e2e_test.cpp
  LIBS ruvo_util ruvo_platform_freedesktop)
target_compile_definitions(credentials_e2e_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(credentials_e2e_test ruvo)

ruvo_test(limits_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/limits_e2e_test.cpp
  LIBS ruvo_util ruvo_platform_freedesktop)
target_compile_definitions(limits_e2e_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(limits_e2e_test ruvo)

ruvo_test(undo_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/undo_e2e_test.cpp
  LIBS ruvo_util ruvo_platform_freedesktop)
target_compile_definitions(undo_e2e_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>")
add_dependencies(undo_e2e_test ruvo)
