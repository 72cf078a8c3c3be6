#pragma once
// Autostart on Windows: the "RUVO" value under the user's Run key
// (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), holding the program's quoted path. The
// system's own start-up settings (Task Manager, Settings > Apps > Startup) turn an entry off
// with a value of the same name under Explorer\StartupApproved\Run whose first byte is odd;
// such an entry reads as off, and turning it on again clears that mark.

#include <string>

#include "platform/autostart.hpp"

namespace ruvo::platform {

inline constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kStartupApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

class RunKeyAutostart final : public Autostart {
  public:
    // Keys under HKEY_CURRENT_USER; other ones than the system's for tests.
    explicit RunKeyAutostart(std::wstring run_key = kRunKey,
                             std::wstring approved_key = kStartupApprovedKey,
                             std::wstring value_name = L"RUVO")
        : run_key_(std::move(run_key)),
          approved_key_(std::move(approved_key)),
          name_(std::move(value_name)) {}

    bool enabled() override;
    util::Result<void> set(bool on, const std::filesystem::path& program) override;

  private:
    std::wstring run_key_;
    std::wstring approved_key_;
    std::wstring name_;
};

}  // namespace ruvo::platform
