#pragma once
// The facts about this Windows machine that the model is told: its version, the user's profile
// and their Desktop, Documents and Downloads folders as the Known Folders name them.

#include <string>

#include "platform/host.hpp"

namespace ruvo::platform {

// "Windows 11" (build 22000 on), "Windows 10", "Windows 8.1", ... from the version numbers.
std::string windows_name_of(unsigned major, unsigned minor, unsigned build);

// The version from RtlGetVersion (which, unlike GetVersionEx, is not capped by the program's
// manifest) and the Known Folders; a folder the system does not name is one under the profile.
Host windows_host(ShellKind shell, std::filesystem::path shell_program);

}  // namespace ruvo::platform
