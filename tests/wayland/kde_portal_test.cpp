// The real program, headless, on KDE's desktop: kwin with KDE's own portal, PipeWire and
// WirePlumber. KDE's remote-control portal (5.27) asks nothing: it starts the session, shares
// the screen with it for absolute motion and shows a notification, after which the agent's
// pointer and keys reach a Wayland window. Its screen-sharing portal asks through a chooser
// whose QML comes with the Plasma workspace; without it the portal refuses at once (as
// "cancelled", or as "failed" while it has not yet seen the screens), which must reach the
// model as an error, never as a picture, and leave no consent kept.

#include <filesystem>
#include <regex>

#include "bridge_session.hpp"
#include "portal_peers.hpp"
#include "util/json_io.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using namespace platform::portal_peers;
using util::Json;
namespace fs = std::filesystem;

// The Plasma workspace's QML module that KDE's screen chooser is built on.
constexpr const char* kChooserModule = "/usr/lib/x86_64-linux-gnu/qt5/qml/org/kde/taskmanager";

class KdePortal : public testing::BridgeFixture {
  protected:
    void SetUp() override {
        if (compositor() != "kwin") GTEST_SKIP() << "runs on kwin";
        model_.set_responder([](const testing::RecordedRequest&) {
            return testing::ScriptedReply{.body = testing::FakeModelServer::completion(
                                              {{"role", "assistant"}, {"content", "DONE"}})};
        });
        std::map<std::string, std::string> env;
        for (const char* name :
             {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
              "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "DISPLAY", "XAUTHORITY"}) {
            if (const char* v = std::getenv(name)) env[name] = v;
        }
        start(env);
    }

    std::vector<std::string> turn(const std::vector<std::pair<std::string, std::string>>& calls) {
        return tool_turn(calls, "Done " + std::to_string(++turns_) + ".");
    }

    int turns_ = 0;
};

TEST_F(KdePortal, ThePointerAndKeysReachAWaylandWindowThroughTheRemoteControlPortal) {
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    const auto results = turn({{"move_mouse", R"({"x":640,"y":400})"},
                               {"click", R"({"button":"right"})"},
                               {"move_mouse", R"({"x":200,"y":15})"},
                               {"click", "{}"},
                               {"type_text", R"({"text":"from the model"})"}});
    ASSERT_EQ(results.size(), 5u) << proc_->out() << proc_->err();
    EXPECT_TRUE(results[0].starts_with("Moved mouse to (640, 400).")) << results[0];
    EXPECT_TRUE(results[1].starts_with("Clicked right.")) << results[1];
    EXPECT_TRUE(results[4].starts_with("Typed: from the model")) << results[4];
    // Where the model pointed, on the screen it was shown: absolute motion on the portal's
    // stream of the whole screen.
    auto clicked = probe->line_starting("button");
    ASSERT_TRUE(clicked);
    EXPECT_EQ(*clicked, "button 3 640 400");
    std::optional<std::string> text;
    while (auto line = probe->line_starting("text", 3s)) text = line;
    EXPECT_EQ(text.value_or("nothing typed"), "text from the model");

    const Json session = ok_json("ruvo_get_session");
    std::map<std::string, std::string> facts;
    for (const auto& f : session["facts"]) facts[f["name"]] = f["value"];
    EXPECT_EQ(facts["desktop"], "KDE (kwin)");

    // The consent is kept where the portal's version can keep it (2 and later).
    Child asked({"gdbus", "call", "--session", "-d", "org.freedesktop.portal.Desktop", "-o",
                 "/org/freedesktop/portal/desktop", "-m", "org.freedesktop.DBus.Properties.Get",
                 "org.freedesktop.portal.RemoteDesktop", "version"});
    const auto answer = asked.line_starting("(<uint32 ");
    ASSERT_TRUE(answer) << "the portal did not tell its version";
    const int version = std::stoi(answer->substr(std::string("(<uint32 ").size()));
    EXPECT_EQ(fs::exists(home_ / "ruvo" / "remote-desktop.token"), version >= 2)
        << "remote-desktop portal version " << version;
}

TEST_F(KdePortal, ScreenSharingTheDesktopCannotAskForIsAnErrorAndKeepsNoConsent) {
    if (fs::exists(kChooserModule))
        GTEST_SKIP() << "the Plasma workspace is installed: KDE's screen chooser can be shown";
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    const auto results = turn({{"capture_screen", "{}"}});
    ASSERT_EQ(results.size(), 1u) << proc_->out() << proc_->err();
    EXPECT_TRUE(results[0].starts_with("Error: ")) << results[0];
    // The portal answers "cancelled" or, when it has not yet seen the screens, "failed": both
    // are its refusal to share the screen, said as such.
    EXPECT_TRUE(std::regex_search(results[0], std::regex("share the screen|start screen sharing")))
        << results[0];
    EXPECT_FALSE(std::regex_search(results[0], std::regex(R"(\.png)"))) << results[0];
    EXPECT_FALSE(fs::exists(home_ / "ruvo" / "screen-share.token"));
    // Asked again, it is refused again: nothing was taken for consent.
    const auto again = turn({{"capture_screen", "{}"}});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0].starts_with("Error: ")) << again[0];
    EXPECT_FALSE(fs::exists(home_ / "ruvo" / "screen-share.token"));
    const Json session = ok_json("ruvo_get_session");
    std::map<std::string, std::string> facts;
    for (const auto& f : session["facts"]) facts[f["name"]] = f["value"];
    EXPECT_EQ(facts["capture"], "screencast portal, consent asked on first use");
}

}  // namespace
}  // namespace ruvo
