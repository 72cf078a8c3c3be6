// The hide shortcut as the desktop portal is asked for it.

#include <gtest/gtest.h>

#include <string>

#include "platform/freedesktop/portal_hotkey_service.hpp"

namespace ruvo::platform {
namespace {

TEST(PortalTrigger, ModifiersInThePortalsWordsAndTheKeyByItsName) {
    struct Case {
        const char* accelerator;
        const char* trigger;
    };
    // Modifiers come out in capitals, with Super as LOGO. The key is a keysym name, so "H" becomes
    // "h" while "Delete" keeps its capital.
    for (const Case& c :
         {Case{"CmdOrCtrl+Shift+H", "CTRL+SHIFT+h"}, Case{"ctrl+alt+Delete", "CTRL+ALT+Delete"},
          Case{"Super+space", "LOGO+space"}, Case{"F12", "F12"}}) {
        auto t = portal_trigger(c.accelerator);
        ASSERT_TRUE(t) << c.accelerator << ": " << t.error().message;
        EXPECT_EQ(*t, c.trigger) << c.accelerator;
    }
    // An unknown modifier, a missing key and empty text are refused; the wording is not checked
    // here.
    for (const char* bad : {"Hyper+H", "Ctrl+", ""}) {
        EXPECT_FALSE(portal_trigger(bad)) << bad;
    }
}

}  // namespace
}  // namespace ruvo::platform
