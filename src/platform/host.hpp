#pragma once
// Facts about the machine the agent acts on that the model must be told truly: the operating
// system, the user's folders and the shell its commands run in.

#include <filesystem>
#include <string>

#include "platform/desktop_session.hpp"

namespace ruvo::platform {

enum class HostOs { Windows, Linux };
enum class ShellKind { PowerShell, Bash, Cmd };

struct Host {
    HostOs os = HostOs::Linux;
    std::string os_name;  // "Debian GNU/Linux 12 (bookworm)", "Windows 11"
    std::filesystem::path home;
    std::filesystem::path desktop;
    std::filesystem::path documents;
    std::filesystem::path downloads;
    ShellKind shell = ShellKind::Bash;
    std::filesystem::path shell_program;  // the program commands run with
    DesktopSession session;               // what the graphical session gives, if any
};

}  // namespace ruvo::platform
