# create_document with the embedded generator under real Python, and with stand-in interpreters.
ruvo_test(document_tool_test LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/document_tool_test.cpp
  LIBS ruvo_tools ruvo_platform_posix)
# The script as checked in, to compare with the copy compiled into the program.
target_compile_definitions(document_tool_test PRIVATE
  RUVO_DOCGEN_SOURCE="${PROJECT_SOURCE_DIR}/resources/ruvo_docgen.py")
