# The tool-server client against real servers from npm (tests/mcp_peers).
ruvo_test(mcp_servers_test LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcp_servers_test.cpp
  LIBS ruvo_tools ruvo_platform_posix)
add_dependencies(mcp_servers_test ruvo_mcp_peers)
target_compile_definitions(mcp_servers_test PRIVATE RUVO_MCP_PEERS="${RUVO_MCP_PEERS_MODULES}")
