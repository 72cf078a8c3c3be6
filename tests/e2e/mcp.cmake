# The real program with tool servers from npm in its mcp.json.
ruvo_test(mcp_client_e2e_test LABEL e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcp_client_e2e_test.cpp
  LIBS ruvo_util ruvo_platform)
target_compile_definitions(mcp_client_e2e_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>"
  RUVO_MCP_PEERS="${RUVO_MCP_PEERS_MODULES}")
add_dependencies(mcp_client_e2e_test ruvo ruvo_mcp_peers)
