# File tools and zip archives; archives are read back with python3's zipfile and unzip.
ruvo_test(file_tools_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/file_tools_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zip_tool_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deflate_ahead_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/undo_store_test.cpp
  LIBS ruvo_tools z)
