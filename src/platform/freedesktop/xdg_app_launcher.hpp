#pragma once
// AppLauncher for Linux desktops. A URL (`scheme://...`, `mailto:...`), a folder or a
// non-executable file goes to the desktop's handler (`xdg-open`, or `gio open` without it);
// a program name found on PATH, or a path to an executable file, is started directly with
// the args split into words (see shell_words.hpp; no shell runs). Relative paths and bare
// names that are not programs are looked up in the home folder, where everything started
// here runs. What is started is detached from this program (see detached_spawn.hpp).
//
// The handler is watched for a moment: when it exits with a failure in that time, the launch
// fails with its reason; when it is still running (some hand the file to an application and
// wait for it) or exited successfully, the launch succeeded. Programs started directly are
// not watched: the launch succeeds once exec did.

#include <chrono>

#include "platform/app_launcher.hpp"

namespace ruvo::platform {

class XdgAppLauncher final : public AppLauncher {
  public:
    explicit XdgAppLauncher(
        std::chrono::milliseconds handler_watch = std::chrono::milliseconds(1500))
        : handler_watch_(handler_watch) {}
    util::Result<void> launch(const std::string& target, const std::string& args) override;

  private:
    std::chrono::milliseconds handler_watch_;
};

}  // namespace ruvo::platform
