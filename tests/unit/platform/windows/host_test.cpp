// What the model is told about a Windows machine: the version's name and the user's folders.
#include <gtest/gtest.h>

#include "platform/windows/win_host.hpp"

namespace ruvo::platform {
namespace {

TEST(WindowsHost, NamesTheVersion) {
    struct Case {
        unsigned major, minor, build;
        const char* name;
    };
    const Case cases[] = {
        {10, 0, 22631, "Windows 11"}, {10, 0, 22000, "Windows 11"}, {10, 0, 21999, "Windows 10"},
        {10, 0, 19045, "Windows 10"}, {6, 3, 9600, "Windows 8.1"},  {6, 1, 7601, "Windows 7"},
        {11, 2, 1, "Windows 11.2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windows_name_of(c.major, c.minor, c.build), c.name) << c.major << "." << c.minor;
}

TEST(WindowsHost, TellsTheSystemsOwnFolders) {
    const Host host = windows_host(ShellKind::Cmd, "C:\\windows\\system32\\cmd.exe");
    EXPECT_EQ(host.os, HostOs::Windows);
    EXPECT_TRUE(host.os_name.starts_with("Windows ")) << host.os_name;
    EXPECT_EQ(host.shell, ShellKind::Cmd);
    ASSERT_TRUE(host.home.is_absolute()) << host.home;
    EXPECT_TRUE(std::filesystem::is_directory(host.home)) << host.home;
    for (const auto& dir : {host.desktop, host.documents, host.downloads}) {
        EXPECT_TRUE(dir.is_absolute()) << dir;
        EXPECT_NE(dir, host.home);
    }
    // Known Folders, not guesses: the profile's Desktop is a folder that exists.
    EXPECT_TRUE(std::filesystem::is_directory(host.desktop)) << host.desktop;
    EXPECT_EQ(host.desktop.filename(), "Desktop");
}

}  // namespace
}  // namespace ruvo::platform
