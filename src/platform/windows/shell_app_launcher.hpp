#pragma once
// AppLauncher on Windows: web addresses, files and folders open with their registered handler
// (ShellExecuteExW); programs (.exe found by path or on PATH) start with CreateProcessW, their
// arguments handed over as the command-line text they parse themselves; a name found neither
// way is offered to the shell, which knows the programs registered under App Paths.

#include "platform/app_launcher.hpp"

namespace ruvo::platform {

class ShellAppLauncher final : public AppLauncher {
  public:
    util::Result<void> launch(const std::string& target, const std::string& args) override;
};

}  // namespace ruvo::platform
