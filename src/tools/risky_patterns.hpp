#pragma once
// The tables of shell-command texts that need the user's approval, one for each shell, and the
// lookup over them. The tables name what a command does; whether a command without a row may
// run unasked is the command check's decision.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/host.hpp"

namespace ruvo::tools {

enum class MatchKind {
    // PowerShell and cmd rows, looked for in the command with ASCII letters lower-cased.
    Text,  // anywhere, no word boundaries; spaces are significant
    Word,  // a whole word: at the start or after whitespace ; | & ( {, and before the end,
           // whitespace ; | & ) }
    // POSIX rows, case-sensitive, looked for in each simple command (see shell_commands.hpp).
    Command,    // the first word is a program at a command position ("mkfs*": any name it
                // begins); an option after it ("-delete") must be among the program's later
                // words, "-R" also inside a cluster such as "-Rf"; any other word
                // ("apt remove") must be the first of them that is not an option
    PipedInto,  // the program at a command position reads a pipe
    PipedFrom,  // the program at a command position writes into a pipe
    WritesTo,   // a redirection writes to a path that begins with the pattern
};

struct RiskyPattern {
    MatchKind kind;
    std::string_view pattern;
    std::string_view reason;
};

// Tested in this order; the first row that matches decides the reason.
extern const std::span<const RiskyPattern> powershell_patterns;
extern const std::span<const RiskyPattern> posix_patterns;
extern const std::span<const RiskyPattern> cmd_patterns;

// The reason of the first row of `shell`'s table that the command matches, or none.
std::optional<std::string> risky_row_reason(std::string_view command, platform::ShellKind shell);

// Why the command needs the user's word, or none when it may run without asking (it is known to
// only read, command_check.hpp); the reason is that of its table row when it has one, else what
// keeps it from being known to only read.
std::optional<std::string> classify_command(std::string_view command, platform::ShellKind shell);

}  // namespace ruvo::tools
