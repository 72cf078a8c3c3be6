/*
 * Checks that text passes unchanged between two clipboard implementations and xclip, which plays
 * the other program. The command clipboard is tried on the current display and on a fresh virtual
 * screen. The GTK one works through the shell's event loop, so its test holds one thread in that
 * loop and drives the clipboard from a second. Each test is skipped when xclip is not installed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop_support.hpp"
#include "platform/freedesktop/command_clipboard.hpp"
#include "platform/gtk/gtk_shell_clipboard.hpp"
#include "platform/gtk/gtk_window_shell.hpp"
#include "platform/posix/posix_process_runner.hpp"
#include "test_support.hpp"

namespace ruvo::platform {
namespace {

using namespace std::chrono_literals;
using ruvo::testing::command_status;
using ruvo::testing::ScopedEnv;
using ruvo::testing::VirtualScreen;

// Texts that a trimming, re-encoding or newline-adding clipboard would change.
const std::string kTexts[] = {
    "h\xc3\xa9llo \xf0\x9f\x90\xbe",
    "quotes \"double\" and 'single' and \\backslash",
    "two\nlines\n",
    "\n",
    "  spaces around  ",
    "tab\tthen\r\nCRLF",
};

bool have_xclip() {
    return command_status("command -v xclip >/dev/null") == 0;
}

// What another program finds on the clipboard, and how it puts text there.
std::string read_with_xclip(PosixProcessRunner& runner) {
    ProcessSpec spec;
    spec.program = "xclip";
    spec.args = {"-selection", "clipboard", "-out", "-target", "UTF8_STRING"};
    spec.timeout = 10s;
    auto r = runner.run(spec);
    // A failed run becomes a text that equals none of kTexts, so the caller's comparison fails and
    // shows the reason. The exit code is not looked at here.
    return r.ok() ? r->out : "(xclip failed: " + r.error().full() + ")";
}

// xclip takes the selection in the background process it leaves, a moment after it returns:
// done once the text can be read back.
bool write_with_xclip(PosixProcessRunner& runner, const std::string& text) {
    ProcessSpec spec;
    spec.program = "xclip";
    spec.args = {"-selection", "clipboard", "-in", "-target", "UTF8_STRING"};
    spec.stdin_text = text;
    spec.timeout = 10s;
    auto r = runner.run(spec);
    if (!r.ok() || r->exit_code != 0) return false;
    return ruvo::testing::eventually([&] { return read_with_xclip(runner) == text; }, 5s);
}

TEST(CommandClipboardOnX11, TextGoesToOtherProgramsAndBackExactly) {
    if (!have_xclip())
        GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh installs it)";
    auto runner = std::make_shared<PosixProcessRunner>();
    CommandClipboard clipboard(runner);
    for (const auto& text : kTexts) {
        const auto start = std::chrono::steady_clock::now();
        auto set = clipboard.set_text(text);
        ASSERT_TRUE(set.ok()) << set.error().full();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "waited for xclip to give up";
        EXPECT_EQ(read_with_xclip(*runner), text);
        auto got = clipboard.get_text();
        ASSERT_TRUE(got.ok()) << got.error().full();
        EXPECT_EQ(*got, text);
    }
}

TEST(CommandClipboardOnX11, NothingCopiedYetIsNoText) {
    if (!have_xclip())
        GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh installs it)";
    // A server that has just started has no selection owner, so nothing copied by an earlier test
    // can turn up.
    VirtualScreen fresh(320, 240);
    ScopedEnv env;
    // Set before the clipboard is built, so that the programs it starts meet the fresh screen and
    // not the one the tests run on.
    env.set("DISPLAY", fresh.name());
    env.unset("XAUTHORITY");
    CommandClipboard clipboard(std::make_shared<PosixProcessRunner>());
    auto got = clipboard.get_text();
    ASSERT_TRUE(got.ok()) << got.error().full();
    EXPECT_EQ(*got, "");
}

TEST(GtkShellClipboard, SharesTextWithOtherProgramsWhileTheShellRuns) {
    if (!have_xclip())
        GTEST_SKIP() << "xclip is not installed (scripts/install-deps.sh installs it)";
    auto shell = std::make_shared<GtkWindowShell>();
    GtkShellClipboard clipboard(shell);
    PosixProcessRunner runner;
    WindowConfig config;
    config.url = "about:blank";
    std::thread driver;
    // run() keeps this thread until quit(). The callback therefore only starts the driver and
    // returns; `driver` is declared outside it so that it can be joined afterwards.
    auto ran = shell->run(config, [&] {
        driver = std::thread([&] {
            for (const auto& text : kTexts) {
                // EXPECT and not ASSERT in this thread: an ASSERT would return from the lambda
                // before quit(), and run() would go on waiting.
                auto set = clipboard.set_text(text);
                EXPECT_TRUE(set.ok()) << set.error().full();
                EXPECT_EQ(read_with_xclip(runner), text);

                // The prefix makes this differ from the text set just above, so reading back our
                // own old text cannot pass.
                const std::string other = "from xclip: " + text;
                EXPECT_TRUE(write_with_xclip(runner, other));
                auto got = clipboard.get_text();
                EXPECT_TRUE(got.ok()) << got.error().full();
                if (got.ok()) {
                    EXPECT_EQ(*got, other);
                }
            }
            shell->quit();
        });
    });
    // Not joinable when run() failed before calling back. The join comes before the ASSERT, which
    // may leave the test: destroying a joinable thread ends the process.
    if (driver.joinable()) driver.join();
    ASSERT_TRUE(ran.ok()) << ran.error().full();

    // Once the loop has ended nothing answers: the call fails at once instead of waiting.
    // (Asked from another thread: this one was the UI thread.)
    const auto start = std::chrono::steady_clock::now();
    // Starts out as a success, so the failure seen below can only come from the call.
    util::Result<std::string> after = std::string();
    std::thread([&] { after = clipboard.get_text(); }).join();
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().message,
              "the clipboard is not available: the desktop's event loop has ended");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace ruvo::platform
