#pragma once
// cmd.exe's grammar for the shell gate: a command line runs without asking only when every
// command in it is one of cmd's own that only read, or a system tool known to only read, with
// arguments that keep it so, and nothing writes a file. cmd expands %variables% before it reads
// the line, so a variable whose value is not known to be plain asks.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::tools {

using CmdEnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// None when the command line (run as `cmd /d /v:off /s /c`) is known to only read; otherwise why
// it needs the user's word. `env` gives the values of the variables it may expand.
std::optional<std::string> cmd_reason(std::string_view command, const CmdEnvLookup& env);

}  // namespace ruvo::tools
