// A window drawing the cat itself, linked to the rest: the caption follows the action events,
// a click on the cat toggles the chat, an approval opens the closed chat, and hiding without
// the global shortcut names the way back that works.
#include <gtest/gtest.h>

#include "fake_window_shell.hpp"
#include "lib/native_pet.hpp"
#include "lib/window_control.hpp"
#include "util/app_events.hpp"

namespace ruvo::lib {
namespace {

class RecordingNotifier final : public platform::Notifier {
  public:
    std::vector<std::pair<std::string, std::string>> shown;
    util::Result<void> notify(const std::string& title, const std::string& body) override {
        shown.emplace_back(title, body);
        return {};
    }
};

class NativePetLinksTest : public ::testing::Test {
  protected:
    std::shared_ptr<testing::FakeWindowShell> shell = std::make_shared<testing::FakeWindowShell>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    AppState state;

    void SetUp() override {
        shell->set_draws_pet(true);
        state.events = std::make_shared<util::EventBus>();
        state.platform.shell = shell;
        state.platform.notifier = notifier;
    }
};

TEST_F(NativePetLinksTest, CaptionClicksAndApprovalsReachTheWindow) {
    auto links = link_native_pet(state);
    ASSERT_NE(links, nullptr);
    util::EventEmitter emit(*state.events);

    emit.action("taking a look at your screen…");
    emit.action("");
    EXPECT_EQ(shell->pet().captions,
              (std::vector<std::string>{"taking a look at your screen…", ""}));

    // A click opens the chat (the window grown, then the page shown) and the next closes it
    // (the page put away before the window shrinks).
    shell->click_pet();
    EXPECT_TRUE(state.chat_open->load());
    EXPECT_EQ(shell->outer_size()->width, 620);
    shell->click_pet();
    EXPECT_FALSE(state.chat_open->load());
    EXPECT_EQ(shell->outer_size()->width, 200);
    EXPECT_EQ(shell->pet().panel, (std::vector<bool>{true, false}));

    // An approval opens the closed chat; its expiry does not, nor does one while it is open.
    emit.approval_expired("a-0");
    EXPECT_FALSE(state.chat_open->load());
    emit.approval_request("a-1", "run_powershell", "rm -rf ~/x", "deletes files");
    EXPECT_TRUE(state.chat_open->load());
    emit.approval_request("a-2", "run_powershell", "rm -rf ~/y", "deletes files");
    EXPECT_EQ(shell->pet().panel, (std::vector<bool>{true, false, true}));

    // Unlinked, nothing more reaches the window.
    links.reset();
    emit.action("later");
    EXPECT_EQ(shell->pet().captions.size(), 2u);
    EXPECT_FALSE(shell->pet().on_activate);
}

TEST_F(NativePetLinksTest, NothingIsLinkedForAWindowThatDoesNotDrawTheCat) {
    shell->set_draws_pet(false);
    EXPECT_EQ(link_native_pet(state), nullptr);
    util::EventEmitter(*state.events).approval_request("a-1", "t", "a", "r");
    EXPECT_FALSE(state.chat_open->load());
}

TEST_F(NativePetLinksTest, HidingNamesTheWayBackThatWorks) {
    struct Case {
        bool shortcut;
        const char* body;
    };
    for (const auto& c :
         {Case{true, "Still working in the background. Press Ctrl+Shift+H to bring me back. 🐾"},
          Case{false, "Still working in the background. Start RUVO again to bring me back. 🐾"}}) {
        notifier->shown.clear();
        state.hide_shortcut->store(c.shortcut);
        set_hidden(state, true);
        set_hidden(state, false);
        ASSERT_EQ(notifier->shown.size(), 1u);
        EXPECT_EQ(notifier->shown[0].first, "RUVO is hidden");
        EXPECT_EQ(notifier->shown[0].second, c.body);
    }
}

}  // namespace
}  // namespace ruvo::lib
