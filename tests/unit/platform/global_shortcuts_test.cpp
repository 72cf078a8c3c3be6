// The hide shortcut as the desktop portal is asked for it, and the second way taking the
// shortcut when the first cannot.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/freedesktop/portal_hotkey_service.hpp"
#include "platform/hotkeys_in_turn.hpp"

namespace ruvo::platform {
namespace {

TEST(PortalTrigger, ModifiersInThePortalsWordsAndTheKeyByItsName) {
    struct Case {
        const char* accelerator;
        const char* trigger;
    };
    for (const Case& c :
         {Case{"CmdOrCtrl+Shift+H", "CTRL+SHIFT+h"}, Case{"ctrl+alt+Delete", "CTRL+ALT+Delete"},
          Case{"Super+space", "LOGO+space"}, Case{"F12", "F12"}}) {
        auto t = portal_trigger(c.accelerator);
        ASSERT_TRUE(t) << c.accelerator << ": " << t.error().message;
        EXPECT_EQ(*t, c.trigger) << c.accelerator;
    }
    for (const char* bad : {"Hyper+H", "Ctrl+", ""}) {
        EXPECT_FALSE(portal_trigger(bad)) << bad;
    }
}

// Takes the shortcut or refuses it, and presses it when asked.
class FakeHotkeys final : public HotkeyService {
  public:
    FakeHotkeys(std::string name, bool binds) : name_(std::move(name)), binds_(binds) {}
    std::string name() const override { return name_; }
    util::Result<void> register_hotkey(const std::string&,
                                       std::function<void(bool)> handler) override {
        if (!binds_) return util::Error(name_ + " refused");
        handler_ = std::move(handler);
        return {};
    }
    void press() const { handler_(true); }
    bool bound() const { return static_cast<bool>(handler_); }

  private:
    std::string name_;
    bool binds_;
    std::function<void(bool)> handler_;
};

TEST(HotkeysInTurn, TheSecondTakesTheShortcutOnlyWhenTheFirstCannot) {
    auto portal = std::make_shared<FakeHotkeys>("portal", false);
    auto grab = std::make_shared<FakeHotkeys>("grab", true);
    HotkeysInTurn hotkeys(portal, grab);
    EXPECT_EQ(hotkeys.name(), "portal, else grab");
    int presses = 0;
    ASSERT_TRUE(hotkeys.register_hotkey("CmdOrCtrl+Shift+H", [&](bool) { ++presses; }));
    EXPECT_EQ(hotkeys.name(), "grab");
    grab->press();
    EXPECT_EQ(presses, 1);

    auto taking = std::make_shared<FakeHotkeys>("portal", true);
    auto unused = std::make_shared<FakeHotkeys>("grab", true);
    HotkeysInTurn first_wins(taking, unused);
    ASSERT_TRUE(first_wins.register_hotkey("CmdOrCtrl+Shift+H", [](bool) {}));
    EXPECT_EQ(first_wins.name(), "portal");
    EXPECT_FALSE(unused->bound());
}

TEST(HotkeysInTurn, WhenNeitherBindsBothReasonsAreTold) {
    HotkeysInTurn hotkeys(std::make_shared<FakeHotkeys>("portal", false),
                          std::make_shared<FakeHotkeys>("grab", false));
    auto r = hotkeys.register_hotkey("CmdOrCtrl+Shift+H", [](bool) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "portal refused; grab refused");
}

}  // namespace
}  // namespace ruvo::platform
