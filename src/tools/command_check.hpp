#pragma once
// Reads a shell command the way the shell that runs it will, and decides whether it is
// harmless: a command runs without asking only when every program it starts is known to only
// read, with options that only read, and nothing it does writes a file, defines code or builds
// a program name at run time. Anything else, and anything the reader cannot follow, gives the
// reason the user is asked.

#include <optional>
#include <string>
#include <string_view>

#include "platform/host.hpp"

namespace ruvo::tools {

// None when the command is known to only read; otherwise why it needs the user's word.
std::optional<std::string> unproven_reason(std::string_view command, platform::ShellKind shell);

// The reason given for a program that is not known to be harmless.
std::string unknown_program_reason(std::string_view name);

}  // namespace ruvo::tools
