#pragma once
// The facts about this Linux machine that the model is told: the distribution's name, the
// user's home and their Desktop, Documents and Downloads folders as the desktop names them.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host.hpp"

namespace ruvo::platform {

// PRETTY_NAME of an os-release text, else NAME and VERSION, else "Linux".
std::string os_name_of(std::string_view os_release);

// The folder a user-dirs.dirs text gives for `key` ("XDG_DOWNLOAD_DIR"), with "$HOME" replaced
// by `home`; empty when the text does not name it or names the home folder itself (which the
// desktop uses to switch the folder off).
std::filesystem::path user_dir_of(std::string_view user_dirs, std::string_view key,
                                  const std::filesystem::path& home);

// Reads /etc/os-release (else /usr/lib/os-release), $HOME (else the password database) and
// $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs); folders the file does not
// name are ~/Desktop, ~/Documents and ~/Downloads.
Host linux_host(ShellKind shell, std::filesystem::path shell_program);

}  // namespace ruvo::platform
