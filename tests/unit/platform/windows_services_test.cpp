// The Windows factory: no pet window yet, so a windowed start explains itself and opens the
// chat in the browser, a headless one does neither; the host is Windows with the shell chosen.

#include <gtest/gtest.h>

#include <string>

#include "platform/services.hpp"

namespace ruvo::platform {
namespace {

TEST(WindowsServices, OnlyAWindowedStartOpensTheChatInTheBrowserAndSaysSo) {
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "--headless" : "windowed");
        ServiceOptions options;
        options.headless = headless;
        ServiceChoice chosen = make_services(options);
        const Services& s = chosen.services;
        EXPECT_FALSE(s.shell->has_window());
        EXPECT_EQ(s.host.os, HostOs::Windows);
        const bool browser = !headless && s.launcher != nullptr;
        EXPECT_EQ(chosen.chat_in_browser, browser);
        EXPECT_EQ(chosen.notice.empty(), !browser);
        if (browser) {
            EXPECT_EQ(chosen.notice,
                      "ruvo: RUVO has no pet window on Windows yet; the chat opens in your "
                      "browser at the address printed below.\n");
        }
    }
}

}  // namespace
}  // namespace ruvo::platform
