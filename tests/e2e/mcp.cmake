# The real program with tool servers from npm in its mcp.json.
ruvo_test(mcp_client_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcp_client_e2e_test.cpp
  LIBS ruvo_util ruvo_platform)
target_compile_definitions(mcp_client_e2e_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>"
  RUVO_MCP_PEERS="${RUVO_MCP_PEERS_MODULES}")
add_dependencies(mcp_client_e2e_test ruvo ruvo_mcp_peers)
# RUVO as a tool server, driven by the reference client (node's test runner).
find_program(RUVO_NODE_FOR_MCP node REQUIRED)
add_test(NAME mcp_server_e2e COMMAND ${RUVO_NODE_FOR_MCP} --test --test-reporter=spec
         ${CMAKE_CURRENT_LIST_DIR}/mcp_server.test.mjs)
set_tests_properties(mcp_server_e2e PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "RUVO_BINARY=$<TARGET_FILE:ruvo>;RUVO_MCP_PEERS=${RUVO_MCP_PEERS_MODULES}")
