// The start-with-the-desktop entry: where it lives, how its state is read back, and the
// Exec= value for program paths that need quoting.

#include "platform/freedesktop/xdg_autostart.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace ruvo::platform {
namespace {

using ruvo::testing::read_text;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

// The map is captured by value, so the lookup stays valid after the argument is gone. A name
// missing from the map gives nullopt, which is not the same as a name set to the empty string; the
// path cases below use both.
AutostartEnv env_of(std::map<std::string, std::string> vars) {
    return [vars](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(Autostart, FileFollowsTheConfigFolder) {
    struct Case {
        std::map<std::string, std::string> env;
        std::string want;
    };
    // An empty XDG_CONFIG_HOME counts as unset, so the second and third cases both fall back to
    // .config under HOME. With neither variable there is no place for the entry, and the path
    // comes back empty.
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, "/cfg/autostart/ruvo.desktop"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/autostart/ruvo.desktop"},
        {{{"HOME", "/home/u"}}, "/home/u/.config/autostart/ruvo.desktop"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(autostart_file(env_of(c.env)).string(), c.want);
    }
}

TEST(Autostart, StateIsReadFromTheFile) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file
        bool on;
    };
    // Only keys inside the [Desktop Entry] group count: a file without that group is off, and
    // Hidden in a later group changes nothing. Spaces around the equals sign and the case of the
    // value do not matter.
    const Case cases[] = {
        {"no file", std::nullopt, false},
        {"plain entry", "[Desktop Entry]\nType=Application\nExec=/usr/bin/ruvo\n", true},
        {"hidden", "[Desktop Entry]\nExec=ruvo\nHidden=true\n", false},
        {"hidden, spaced and upper case", "[Desktop Entry]\nHidden = TRUE\n", false},
        {"turned off in GNOME", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"GNOME switch on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"hidden only in another group",
         "[Desktop Entry]\nExec=ruvo\n[Desktop Action x]\nHidden=true\n", true},
        {"not a desktop entry", "Exec=ruvo\n", false},
    };
    for (const auto& c : cases) {
        // A new folder for each case, because the first one depends on the file being absent.
        TempDir dir;
        const auto file = dir / "ruvo.desktop";
        if (c.content) write_text(file, *c.content);
        EXPECT_EQ(autostart_enabled(file), c.on) << c.name;
    }
}

TEST(Autostart, OnWritesAnEntryAndOffRemovesIt) {
    TempDir dir;
    const auto file = dir / "config" / "autostart" / "ruvo.desktop";  // folders made on demand
    ASSERT_TRUE(set_autostart(file, true, "/opt/ruvo/bin/ruvo").ok());
    const std::string text = read_text(file);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    // The newlines on both sides pin a whole line, so a key that merely ends in Type, or a longer
    // value, would not match.
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=/opt/ruvo/bin/ruvo\n"), std::string::npos) << text;
    EXPECT_TRUE(autostart_enabled(file));

    // On again over an entry turned off elsewhere: on once more.
    write_text(file, "[Desktop Entry]\nExec=/old/ruvo\nHidden=true\n");
    // Replacing just the Exec line would not be enough here: a Hidden=true left behind would still
    // read as off.
    ASSERT_TRUE(set_autostart(file, true, "/opt/ruvo/bin/ruvo").ok());
    EXPECT_TRUE(autostart_enabled(file));

    ASSERT_TRUE(set_autostart(file, false, "/opt/ruvo/bin/ruvo").ok());
    EXPECT_FALSE(std::filesystem::exists(file));
    // Removing an entry that is not there succeeds, so a caller can switch off without looking
    // first.
    EXPECT_TRUE(set_autostart(file, false, "/opt/ruvo/bin/ruvo").ok()) << "already off";
}

TEST(Autostart, FailuresAreReported) {
    TempDir dir;
    write_text(dir / "config", "a file where the folder should be");
    // The regular file named config stands where a folder is needed, so the folders for the entry
    // cannot be made.
    auto r = set_autostart(dir / "config" / "autostart" / "ruvo.desktop", true, "/usr/bin/ruvo");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("cannot create"), std::string::npos) << r.error().message;
    // An empty path is what autostart_file gives when no config folder is known; switching on must
    // then report an error.
    EXPECT_FALSE(set_autostart({}, true, "/usr/bin/ruvo").ok());
}

TEST(Autostart, ExecQuotesPathsThatNeedIt) {
    struct Case {
        std::string path;
        std::string exec;
    };
    // Special characters are escaped twice. Quoting puts a backslash before a quote, dollar,
    // backtick or backslash, and the file format then doubles each backslash. A quote thus ends up
    // behind two backslashes, and one backslash becomes four. A percent sign is doubled because a
    // single one starts a field code.
    const Case cases[] = {
        {"/usr/bin/ruvo", "/usr/bin/ruvo"},
        {"/home/u/.local/bin/ruvo-0.2_x+y", "/home/u/.local/bin/ruvo-0.2_x+y"},
        {"/home/u/my apps/ruvo", "\"/home/u/my apps/ruvo\""},
        {"/a\"b/ruvo", "\"/a\\\\\"b/ruvo\""},
        {"/a$b`c/ruvo", "\"/a\\\\$b\\\\`c/ruvo\""},
        {"/a\\b/ruvo", "\"/a\\\\\\\\b/ruvo\""},
        {"/100%/ruvo", "\"/100%%/ruvo\""},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec(c.path), c.exec) << c.path;
}

}  // namespace
}  // namespace ruvo::platform
