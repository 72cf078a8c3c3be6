#pragma once
// The function tools offered to the model: names, descriptions and argument schemas.

#include <array>
#include <string_view>

#include "util/json_io.hpp"

namespace ruvo::tools {

// The full list, in its fixed order, as the JSON array sent with every chat request. It is the
// same whatever the shell permission: refused tools stay listed and the dispatcher rejects them.
util::Json tool_catalogue();

// True when `name` is exactly (byte for byte) the name of a catalogue tool.
bool is_catalogue_tool(std::string_view name);

// Tools that may run only when the shell permission is on.
inline constexpr std::array<std::string_view, 6> SHELL_TOOLS = {
    "launch", "run_powershell", "write_file", "clipboard_set", "create_document", "zip_path"};

// Exact, case-sensitive membership in SHELL_TOOLS.
bool is_shell_tool(std::string_view name);

}  // namespace ruvo::tools
