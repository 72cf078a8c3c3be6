/*
 * Runs CommandClipboard against shell scripts that stand in for xclip, xsel, wl-copy and wl-paste,
 * started as real processes. The fixture makes a temporary folder the whole PATH, so the scripts a
 * test writes there decide which tools exist, while DISPLAY and WAYLAND_DISPLAY decide which kind
 * of session it looks like. The scripts keep the clipboard in a file and log their command lines,
 * which lets a test check both the text and the exact calls. Display variables and scripts have to
 * be in place before the clipboard is used.
 */
#include "platform/freedesktop/command_clipboard.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "platform/posix/posix_process_runner.hpp"
#include "test_support.hpp"

namespace ruvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ruvo::testing::read_text;
using ruvo::testing::ScopedEnv;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

// Names no X display or Wayland socket can have (an X display number is digits; a Wayland
// name is a socket in the runtime folder), so nothing else on the machine is ever reached.
constexpr const char* kNoSuchDisplay = ":ruvo-no-display";
constexpr const char* kNoSuchWayland = "ruvo-no-wayland/none";

class CommandClipboardTest : public ::testing::Test {
  protected:
    // Starts without any display and with an empty tool folder as PATH, so a clipboard tool
    // installed on the machine is not found and each test adds what it needs.
    CommandClipboardTest() {
        env.unset("WAYLAND_DISPLAY");
        env.unset("DISPLAY");
        env.set("PATH", bin.path().string());
    }

    // A stand-in for a clipboard tool, keeping the clipboard in a file and logging how it
    // was called. Setters also leave a process behind that holds stdout and stderr, as the
    // real ones do while they own the selection.
    void fake_tool(const std::string& name) {
        const std::string store = (state / "store").string();
        write_text(bin / name, "#!/bin/sh\necho \"${0##*/} $*\" >> '" + (state / "log").string() +
                                   "'\ncase \"${0##*/} $*\" in\n" +
                                   "  wl-copy*|xclip*-in*|xsel*--input*) /bin/cat > '" + store +
                                   "'; /bin/sleep 3 & ;;\n  *) /bin/cat '" + store +
                                   "' ;;\nesac\n");
        ::chmod((bin / name).c_str(), 0755);
    }
    // No log file means that no tool was called, which reads as an empty log.
    std::string log() { return fs::exists(state / "log") ? read_text(state / "log") : ""; }

    TempDir bin, state;
    ScopedEnv env;
    std::shared_ptr<PosixProcessRunner> runner = std::make_shared<PosixProcessRunner>();
};

TEST_F(CommandClipboardTest, UsesTheToolOfTheSessionsDisplay) {
    struct Case {
        const char* what;
        bool wayland;
        std::vector<std::string> tools;
        std::string set_call, get_call;
    };
    const std::string xclip_in = "xclip -selection clipboard -in -target UTF8_STRING\n";
    const std::string xclip_out = "xclip -selection clipboard -out -target UTF8_STRING\n";
    const Case cases[] = {
        {"X11 prefers xclip", false, {"xclip", "xsel", "wl-copy", "wl-paste"}, xclip_in, xclip_out},
        {"X11 with xsel only",
         false,
         {"xsel"},
         "xsel --clipboard --input\n",
         "xsel --clipboard --output\n"},
        {"Wayland",
         true,
         {"xclip", "wl-copy", "wl-paste"},
         "wl-copy --type text/plain;charset=utf-8\n",
         "wl-paste --no-newline --type text\n"},
        {"Wayland without wl-clipboard falls back to X11",
         true,
         {"xclip", "wl-copy"},
         xclip_in,
         xclip_out},
    };
    // Multi-byte characters, both kinds of quotes, an empty line and a final newline must all come
    // back unchanged. The expected command lines do not contain the text, so it has to travel over
    // stdin.
    const std::string text = "h\xc3\xa9llo \xf0\x9f\x90\xbe \"quoted\" 'single'\n\nlast line\n";
    for (const auto& c : cases) {
        // Rows share the folder. Without this the xsel row would still find the xclip of the row
        // before it.
        for (const auto& f : fs::directory_iterator(bin.path())) fs::remove(f.path());
        fs::remove(state / "log");
        for (const auto& tool : c.tools) fake_tool(tool);
        // Set for the Wayland rows too: it is what the last row falls back to when wl-paste is
        // absent.
        env.set("DISPLAY", kNoSuchDisplay);
        if (c.wayland) {
            env.set("WAYLAND_DISPLAY", kNoSuchWayland);
        } else {
            env.unset("WAYLAND_DISPLAY");
        }
        // Created after the tools and variables are in place, so the row holds whether they are
        // looked up on construction or on each call.
        CommandClipboard clipboard(runner);
        const auto start = std::chrono::steady_clock::now();
        auto set = clipboard.set_text(text);
        ASSERT_TRUE(set.ok()) << c.what << ": " << set.error().full();
        // The setter's background process holds stdout and stderr for 3 seconds. Reading them to
        // the end would break the 2 second limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s)
            << c.what << ": waited for the process that keeps the selection";
        auto got = clipboard.get_text();
        ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().full();
        EXPECT_EQ(*got, text) << c.what;
        // Setting reads the text back once to see it arrived.
        EXPECT_EQ(log(), c.set_call + c.get_call + c.get_call) << c.what;
    }
}

TEST_F(CommandClipboardTest, TextIsThereWhenSetReturns) {
    // Like xclip: the process left in the background takes the selection a moment later.
    const std::string store = (state / "store").string();
    // For 0.3 seconds after the setter exits there is no store, and a read fails with "not
    // available", which counts as an empty clipboard. If set_text returned at once, the get_text
    // below would give "" instead of "later".
    write_text(bin / "xclip",
               "#!/bin/sh\ncase \"$*\" in\n"
               "  *-in*) /bin/cat > '" +
                   store + ".new'; (/bin/sleep 0.3; /bin/mv '" + store + ".new' '" + store +
                   "') & ;;\n"
                   "  *) [ -e '" +
                   store +
                   "' ] || { echo 'Error: target STRING not "
                   "available' >&2; exit 1; }; /bin/cat '" +
                   store + "' ;;\nesac\n");
    ::chmod((bin / "xclip").c_str(), 0755);
    env.set("DISPLAY", kNoSuchDisplay);
    CommandClipboard clipboard(runner);
    ASSERT_TRUE(clipboard.set_text("later").ok());
    auto got = clipboard.get_text();
    ASSERT_TRUE(got.ok()) << got.error().full();
    EXPECT_EQ(*got, "later");
}

TEST_F(CommandClipboardTest, ToolAnswers) {
    struct Case {
        const char* what;
        std::string script;  // the stand-in xclip
        bool ok;
        std::string text_or_error;
    };
    // Both scripts exit with code 1, so the text on stderr is what tells an empty clipboard from a
    // failure. The second one expands $DISPLAY itself, which also shows that the variable reaches
    // the tool.
    const Case cases[] = {
        {"an empty clipboard is no text", "echo 'Error: target STRING not available' >&2; exit 1",
         true, ""},
        {"other failures are errors", "echo \"Error: Can't open display: $DISPLAY\" >&2; exit 1",
         false,
         std::string("could not read the clipboard: xclip failed (exit code 1): Error: Can't open "
                     "display: ") +
             kNoSuchDisplay},
    };
    env.set("DISPLAY", kNoSuchDisplay);
    CommandClipboard clipboard(runner);
    for (const auto& c : cases) {
        // The script is replaced under the same clipboard object, so an answer kept from the first
        // row would fail the second.
        write_text(bin / "xclip", "#!/bin/sh\n" + c.script + "\n");
        ::chmod((bin / "xclip").c_str(), 0755);
        auto got = clipboard.get_text();
        ASSERT_EQ(got.ok(), c.ok) << c.what;
        EXPECT_EQ(got.ok() ? *got : got.error().message, c.text_or_error) << c.what;
    }
}

TEST_F(CommandClipboardTest, SaysWhatIsMissing) {
    struct Case {
        const char* what;
        const char* display;
        const char* wayland;
        std::string message;
    };
    // The first row lacks both a display and a tool; the missing display is the one reported.
    const Case cases[] = {
        {"no display at all", nullptr, nullptr, kNoClipboardDisplay},
        {"X11 without a tool", kNoSuchDisplay, nullptr, kNoClipboardTool},
        {"Wayland without a tool", nullptr, kNoSuchWayland, kNoClipboardTool},
    };
    for (const auto& c : cases) {
        if (c.display != nullptr)
            env.set("DISPLAY", c.display);
        else
            env.unset("DISPLAY");
        if (c.wayland != nullptr)
            env.set("WAYLAND_DISPLAY", c.wayland);
        else
            env.unset("WAYLAND_DISPLAY");
        CommandClipboard clipboard(runner);
        auto got = clipboard.get_text();
        ASSERT_FALSE(got.ok()) << c.what;
        EXPECT_EQ(got.error().message, c.message) << c.what;
        // Setting has to give the same reason as reading, not a failure of its own read-back.
        auto set = clipboard.set_text("x");
        ASSERT_FALSE(set.ok()) << c.what;
        EXPECT_EQ(set.error().message, c.message) << c.what;
    }
}

}  // namespace
}  // namespace ruvo::platform
