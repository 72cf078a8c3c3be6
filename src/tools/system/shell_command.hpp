#pragma once
// Runs the agent's shell commands in a child process, with PowerShell or bash as the machine
// offers. A PowerShell script travels Base64-encoded (UTF-16LE) after -EncodedCommand and a bash
// one as the single argument after -c, so nothing in either needs quoting; the output of both
// streams becomes one text for the model.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host.hpp"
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

// The RUVO_SHELL setting: PowerShell when it is installed (and, on Windows, answers), else bash
// or on Windows cmd (auto), or one of them.
enum class ShellPreference { Auto, PowerShell, Bash, Cmd };

struct ChosenShell {
    platform::ShellKind kind = platform::ShellKind::Bash;
    std::filesystem::path program;  // empty when the wanted shell was not found
};

// Looks for `powershell`, then `pwsh`, and for `bash` on PATH as the preference asks. On Windows
// PowerShell is taken when it runs a probe command and prints what it was told to (a
// powershell.exe that prints nothing, as some systems ship in its place, does not count), else
// `cmd`.
ChosenShell choose_shell(ShellPreference preference, platform::ProcessRunner& runner,
                         platform::HostOs os = platform::HostOs::Linux);

// The text cmd runs for a script: its lines (blank ones left out) joined with &, after a switch
// of the console to UTF-8 so that cmd and the tools it starts print UTF-8.
std::string cmd_command_text(std::string_view script);

// Runs the script with the host's shell: PowerShell as `host.shell_program` or else
// `powershell`, then `pwsh` from PATH; bash as `host.shell_program` or else `bash`, not as a
// login shell; cmd as `host.shell_program` or else `cmd` (`/d /v:off /s /c`: no AutoRun, ! as
// plain text). On Linux commands start in the home folder. Exit code 0 gives the shaped output
// as success (its subject: the first output line), any other code gives it as the error. The
// child's whole process group is killed at the time limit and when the turn's token (env.stop)
// fires: the user's stop or shutdown.
ToolResult run_shell_command(platform::ProcessRunner& runner, const platform::Host& host,
                             const std::string& script, const CallEnv& env,
                             std::chrono::milliseconds time_limit = kScriptTimeLimit);

}  // namespace ruvo::tools
