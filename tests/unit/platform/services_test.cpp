// The Linux factory without a display: what it chooses, what it tells the user, and that the
// facilities line is what the chosen facilities call themselves.

#include "platform/services.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>

namespace ruvo::platform {
namespace {

std::map<std::string, std::string> names_of(const Services& s) {
    std::map<std::string, std::string> out;
    for (const auto& [what, name] : facility_names(s)) out[what] = name;
    return out;
}

TEST(LinuxServices, WithoutADisplayOnlyAWindowedStartSaysWhyAndTheNullFacilitiesAreChosen) {
    ::unsetenv("DISPLAY");
    struct Case {
        bool headless;
        bool explains;
    };
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.headless ? "--headless" : "windowed");
        ServiceOptions options;
        options.headless = c.headless;
        int asked = 0;
        options.choose_shell = [&asked](ProcessRunner&, HostOs) {
            ++asked;
            return ShellChoice{ShellKind::PowerShell, "/opt/pwsh/pwsh"};
        };
        ServiceChoice chosen = make_services(options);
        EXPECT_EQ(chosen.notice.empty(), !c.explains);
        if (c.explains) {
            EXPECT_EQ(chosen.notice,
                      "ruvo: no display reachable (DISPLAY is unset), so there is no pet window; "
                      "chat with RUVO in a browser at the address printed below.\n");
        }
        const Services& s = chosen.services;
        EXPECT_FALSE(s.shell->has_window());
        EXPECT_FALSE(s.screen->monitors().ok());
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(s.host.shell, ShellKind::PowerShell);
        EXPECT_EQ(s.host.shell_program, "/opt/pwsh/pwsh");
        EXPECT_EQ(names_of(s), (std::map<std::string, std::string>{
                                   {"window", c.explains ? "none (no display)" : "none (headless)"},
                                   {"screen", "none"},
                                   {"input", "none"},
                                   {"accessibility", "none"},
                                   {"hotkeys", "none"},
                                   {"notifications", "none"},
                                   {"clipboard", "xclip/xsel/wl-clipboard"}}));
    }
}

TEST(LinuxServices, TheNoticeQuotesTheDisplayThatDidNotAnswer) {
    ::setenv("DISPLAY", ":nonexistent.0", 1);
    ServiceChoice chosen = make_services({});
    EXPECT_EQ(chosen.notice,
              "ruvo: no display reachable (DISPLAY is \":nonexistent.0\"), so there is no pet "
              "window; chat with RUVO in a browser at the address printed below.\n");
    EXPECT_FALSE(chosen.services.shell->has_window());
    ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace ruvo::platform
