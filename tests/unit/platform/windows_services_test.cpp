// The Windows factory where no window can be made (this test runs without a display): a windowed
// start says why there is no pet window and opens the chat in the browser, a headless one does
// neither; the desktop's facilities serve the agent either way; the host is this Windows machine
// with the shell the caller chose. (With a desktop, the pet window and its shortcut are checked
// through the real program, tests/windows_e2e/desktop_pet.test.mjs.)

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/services.hpp"

namespace ruvo::platform {
namespace {

std::map<std::string, std::string> names_of(const Services& s) {
    std::map<std::string, std::string> out;
    for (const auto& [what, name] : facility_names(s)) out[what] = name;
    return out;
}

TEST(WindowsServices, HeadlessOrNotTheDesktopServesTheAgentAndOnlyAWindowedStartOpensTheBrowser) {
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "--headless" : "windowed");
        ServiceOptions options;
        options.headless = headless;
        int asked = 0;
        ProcessRunner* runner_asked = nullptr;
        options.choose_shell = [&](ProcessRunner& runner, HostOs os) {
            EXPECT_EQ(os, HostOs::Windows);
            ++asked;
            runner_asked = &runner;
            return ShellChoice{ShellKind::PowerShell, "C:\\Tools\\pwsh.exe"};
        };
        ServiceChoice chosen = make_services(options);
        const Services& s = chosen.services;

        EXPECT_FALSE(s.shell->has_window());
        std::map<std::string, std::string> names = names_of(s);
        // UI Automation where CUIAutomation can be created (not under Wine), else MSAA with why.
        const std::string accessibility = names["accessibility"];
        EXPECT_TRUE(accessibility == "UI Automation" || accessibility.starts_with("MSAA ("))
            << accessibility;
        names.erase("accessibility");
        EXPECT_EQ(names, (std::map<std::string, std::string>{
                             {"window", headless ? "none (headless)" : "none (no pet window)"},
                             {"screen", "Windows desktop (GDI)"},
                             {"input", "Windows input (SendInput)"},
                             {"hotkeys", "none"},
                             {"notifications", "Windows notification area"},
                             {"clipboard", "Windows clipboard"}}));
        ASSERT_NE(s.processes, nullptr);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(runner_asked, s.processes.get());

        EXPECT_EQ(s.host.os, HostOs::Windows);
        EXPECT_EQ(s.host.shell, ShellKind::PowerShell);
        EXPECT_EQ(s.host.shell_program, "C:\\Tools\\pwsh.exe");
        EXPECT_TRUE(s.host.home.is_absolute()) << s.host.home.string();

        const bool browser = !headless && s.launcher != nullptr;
        EXPECT_EQ(chosen.chat_in_browser, browser);
        EXPECT_EQ(chosen.notice.empty(), !browser);
        if (browser) {
            EXPECT_TRUE(chosen.notice.starts_with("ruvo: could not create the pet window: "))
                << chosen.notice;
            EXPECT_TRUE(chosen.notice.ends_with(
                "; the chat opens in your browser at the address printed below.\n"))
                << chosen.notice;
        }
    }
}

}  // namespace
}  // namespace ruvo::platform
