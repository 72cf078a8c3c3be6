// Start with Windows: the Run key's value, read back, and the system's own "off" respected.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/program_start.hpp"
#include "platform/windows/run_key_autostart.hpp"

namespace ruvo::platform {
namespace {

// Keys of the test's own under HKCU, removed afterwards: the user's real entries stay untouched.
class ScratchKeys {
  public:
    ScratchKeys()
        : base_(L"Software\\RUVO-autostart-test-" + std::to_wstring(::GetCurrentProcessId())) {}
    ~ScratchKeys() { ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()); }
    std::wstring run() const { return base_ + L"\\Run"; }
    std::wstring approved() const { return base_ + L"\\StartupApproved\\Run"; }

  private:
    std::wstring base_;
};

std::wstring read_value(const std::wstring& key, const wchar_t* name) {
    wchar_t buf[1024] = {};
    DWORD size = sizeof buf;
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) !=
        ERROR_SUCCESS)
        return L"<none>";
    return buf;
}

TEST(RunKeyAutostart, RoundTripsThroughTheRegistry) {
    ScratchKeys keys;
    RunKeyAutostart entry(keys.run(), keys.approved());
    EXPECT_FALSE(entry.enabled());
    const std::filesystem::path program = L"C:\\Users\\Zoë\\Apps\\RUVO Pet\\ruvo.exe";
    ASSERT_TRUE(entry.set(true, program).ok());
    EXPECT_TRUE(entry.enabled());
    EXPECT_EQ(read_value(keys.run(), L"RUVO"), L"\"C:\\Users\\Zoë\\Apps\\RUVO Pet\\ruvo.exe\"");

    // Turned off in the system's start-up settings: reads as off; turning it on clears that.
    HKEY approved = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, keys.approved().c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &approved, nullptr),
              ERROR_SUCCESS);
    const BYTE off[12] = {0x03};
    ASSERT_EQ(::RegSetValueExW(approved, L"RUVO", 0, REG_BINARY, off, sizeof off), ERROR_SUCCESS);
    ::RegCloseKey(approved);
    EXPECT_FALSE(entry.enabled());
    ASSERT_TRUE(entry.set(true, program).ok());
    EXPECT_TRUE(entry.enabled());

    ASSERT_TRUE(entry.set(false, program).ok());
    EXPECT_FALSE(entry.enabled());
    EXPECT_EQ(read_value(keys.run(), L"RUVO"), L"<none>");
    // Off twice is still fine.
    EXPECT_TRUE(entry.set(false, program).ok());
}

TEST(RunKeyAutostart, TheEntryStartsThisProgram) {
    const std::filesystem::path self = running_program();
    EXPECT_TRUE(self.is_absolute()) << self;
    EXPECT_EQ(self.filename(), L"windows_autostart_test.exe");
    EXPECT_TRUE(std::filesystem::exists(self));
}

}  // namespace
}  // namespace ruvo::platform
