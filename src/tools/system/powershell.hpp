#pragma once
// Runs PowerShell script texts in a child process: the script travels Base64-encoded
// (UTF-16LE) after -EncodedCommand, so nothing in it needs quoting; the output of both streams
// becomes one text for the model.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/process_runner.hpp"
#include "tools/tool_registry.hpp"

namespace ruvo::tools {

inline constexpr std::chrono::milliseconds kScriptTimeLimit{90'000};
inline constexpr std::size_t kScriptOutputChars = 8000;

// Base64 of the script's UTF-16LE code units (invalid UTF-8 becomes U+FFFD).
std::string encode_powershell_command(std::string_view script);

// Trimmed stdout, then "\n[stderr]\n" and the trimmed stderr, or "(no output, exit code N)";
// at most kScriptOutputChars characters.
std::string shape_script_output(std::string_view out, std::string_view err, int exit_code);

// The first non-blank line of what a script printed (stdout first, then stderr), trimmed;
// empty when it printed nothing.
std::string first_output_line(std::string_view out, std::string_view err);

// Runs the script with `powershell` (else `pwsh`) from PATH. Exit code 0 gives the shaped
// output as success (its subject: the first output line), any other code gives it as the
// error. The child is killed at the time limit and when the turn's token (env.stop) fires:
// the user's stop or shutdown.
ToolResult run_powershell_script(platform::ProcessRunner& runner, const std::string& script,
                                 const CallEnv& env,
                                 std::chrono::milliseconds time_limit = kScriptTimeLimit);

}  // namespace ruvo::tools
