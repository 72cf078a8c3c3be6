#include "platform/freedesktop/linux_host.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace ruvo::platform {
namespace {

TEST(LinuxHost, OsNameFromOsRelease) {
    struct Case {
        const char* text;
        const char* name;
    };
    // PRETTY_NAME is taken if present, otherwise NAME, with VERSION after a space where there is
    // one: "Fedora" and "39 (Workstation Edition)". A key has to match as a whole, so
    // MY_PRETTY_NAME does not count, and with no name at all the result is "Linux".
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION=\"39 (Workstation Edition)\"\n", "Fedora 39 (Workstation Edition)"},
        {"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" OS\"\n", "Say \"hi\" OS"},
        {"MY_PRETTY_NAME=\"Nope\"\nNAME=Alpine\n", "Alpine"},
        {"", "Linux"},
    };
    for (const Case& c : cases) EXPECT_EQ(os_name_of(c.text), c.name) << c.text;
}

TEST(LinuxHost, UserFoldersFromUserDirs) {
    const std::string dirs =
        "# written by the desktop\n"
        "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
        "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
        "XDG_MUSIC_DIR=\"relative/not/allowed\"\n";
    struct Case {
        const char* key;
        const char* dir;
    };
    // $HOME is replaced by the folder passed in, and a slash at the end is dropped: "/srv/docs/"
    // gives "/srv/docs". An empty path stands for no usable entry, be it relative or absent.
    const Case cases[] =
        {
            {"XDG_DESKTOP_DIR", "/home/alice/Bureau"},
            {"XDG_DOWNLOAD_DIR", ""},  // the home folder itself: switched off
            {"XDG_DOCUMENTS_DIR", "/srv/docs"},
            {"XDG_MUSIC_DIR", ""},
            {"XDG_VIDEOS_DIR", ""},
        };
    for (const Case& c : cases)
        EXPECT_EQ(user_dir_of(dirs, c.key, "/home/alice"), std::filesystem::path(c.dir)) << c.key;
}

TEST(LinuxHost, ReadsHomeAndTheDesktopsFolders) {
    testing::TempDir home;
    testing::ScopedEnv env;
    env.set("HOME", home.path().string());
    // A value from the surrounding environment could lead away from the .config folder written
    // below.
    env.unset("XDG_CONFIG_HOME");
    std::filesystem::create_directories(home.path() / ".config");
    testing::write_text(home.path() / ".config/user-dirs.dirs",
                        "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n");
    const Host host = linux_host(ShellKind::Bash, "/bin/bash");
    EXPECT_EQ(host.os, HostOs::Linux);
    // The name depends on the machine running the test, so only its presence is checked.
    EXPECT_FALSE(host.os_name.empty());
    EXPECT_EQ(host.home, home.path());
    EXPECT_EQ(host.downloads, home.path() / "Téléchargements");
    // The file has no entry for these two, so the default names under the home folder apply.
    EXPECT_EQ(host.desktop, home.path() / "Desktop");
    EXPECT_EQ(host.documents, home.path() / "Documents");
    EXPECT_EQ(host.shell_program, "/bin/bash");
}

}  // namespace
}  // namespace ruvo::platform
