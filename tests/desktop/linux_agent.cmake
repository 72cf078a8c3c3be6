# The real program's system tools on the virtual display, driven through its bridge.
ruvo_desktop_test(linux_agent_test TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/linux_agent_test.cpp
  LIBS ruvo_util ruvo_platform)
target_compile_definitions(linux_agent_test PRIVATE RUVO_BINARY="$<TARGET_FILE:ruvo>"
  RUVO_UI_PEER="${CMAKE_CURRENT_LIST_DIR}/ui_peer.py")
add_dependencies(linux_agent_test ruvo)
