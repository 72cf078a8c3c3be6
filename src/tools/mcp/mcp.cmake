# The tool-server client names itself with the program's version in its handshake.
target_compile_definitions(ruvo_tools PRIVATE RUVO_MCP_CLIENT_VERSION="${PROJECT_VERSION}")
