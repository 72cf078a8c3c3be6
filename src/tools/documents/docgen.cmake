# The document generator script is compiled into the program. Included by the tools module, this
# file sets up the generated source; run with -P, it writes that source (the script's bytes).
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  file(WRITE "${OUT}.tmp"
    "// Generated from ruvo_docgen.py at build time; do not edit.\n"
    "#include <string_view>\n\n"
    "namespace ruvo::tools {\n"
    "namespace {\n"
    "const unsigned char kDocgenBytes[${size} + 1] = {\n${bytes}0x00};\n"
    "}  // namespace\n"
    "extern const std::string_view DOCGEN_SCRIPT;\n"
    "const std::string_view DOCGEN_SCRIPT(reinterpret_cast<const char*>(kDocgenBytes), ${size});\n"
    "}  // namespace ruvo::tools\n")
  file(RENAME "${OUT}.tmp" "${OUT}")
  return()
endif()

set(_docgen_in ${PROJECT_SOURCE_DIR}/resources/ruvo_docgen.py)
set(_docgen_out ${CMAKE_CURRENT_BINARY_DIR}/docgen_script.cpp)
add_custom_command(
  OUTPUT ${_docgen_out}
  COMMAND ${CMAKE_COMMAND} -DIN=${_docgen_in} -DOUT=${_docgen_out} -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${_docgen_in} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding ruvo_docgen.py"
  VERBATIM)
target_sources(ruvo_tools PRIVATE ${_docgen_out})
