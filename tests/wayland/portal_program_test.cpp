// The real program, headless, on a real Wayland desktop, driven through its bridge with a
// scripted model: what it captures is the screen the user sees, and its pointer and keys reach
// a Wayland window. On mutter the user answers the consent dialogs the first time (screen
// sharing is then kept in the data folder); on sway nothing is asked.

#include <sys/stat.h>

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

class PortalProgram : public testing::BridgeFixture {
  protected:
    void SetUp() override {
        model_.set_responder([](const testing::RecordedRequest&) {
            return testing::ScriptedReply{.body = testing::FakeModelServer::completion(
                                              {{"role", "assistant"}, {"content", "DONE"}})};
        });
        std::map<std::string, std::string> env;
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                                 "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}) {
            if (const char* v = std::getenv(name)) env[name] = v;
        }
        start(env);
    }

    // One turn: the model asks for `calls`, then answers. Returns the tool results.
    std::vector<std::string> turn(const std::vector<std::pair<std::string, std::string>>& calls) {
        const std::size_t before = model_.chat_requests().size();
        model_.push_tool_calls(calls);
        model_.push_text("Done.", "fake-model");
        ok_json("ruvo_send_message", Json{{"text", "go"}}.dump());
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            const Json history = ok_json("ruvo_get_history");
            if (!history.empty() && history.back()["content"] == "Done." &&
                ok_json("ruvo_get_status")["busy"] == false)
                break;
            std::this_thread::sleep_for(50ms);
        }
        std::vector<std::string> results;
        const auto sent = model_.chat_requests();
        if (sent.size() < before + 2) {
            ADD_FAILURE() << "the turn did not finish: " << proc_->err();
            return results;
        }
        // The request after the tool calls carries their results (held, not a temporary's part).
        const Json answered = sent[before + 1].json();
        for (const auto& m : answered["messages"]) {
            if (m["role"] == "user") results.clear();
            if (m["role"] == "tool") results.push_back(m["content"].get<std::string>());
        }
        return results;
    }

    // capture_screen's picture, checked against the probe's colours.
    void expect_screen_shows_probe() {
        const auto results = turn({{"capture_screen", "{}"}});
        ASSERT_EQ(results.size(), 1u) << proc_->out() << proc_->err();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(results[0], m,
                                     std::regex(R"(Captured screen \(1280x800\) to (.+\.png))")))
            << results[0];
        auto picture = read_png(m[1]);
        ASSERT_TRUE(picture) << m[1];
        expect_probe_colours(*picture);
    }

    // The model's pointer and keys, read back in the probe.
    void expect_input_reaches_probe(Child& probe) {
        const auto results = turn({{"move_mouse", R"({"x":640,"y":400})"},
                                   {"click", R"({"button":"right"})"},
                                   {"move_mouse", R"({"x":200,"y":15})"},
                                   {"click", "{}"},
                                   {"type_text", R"({"text":"from the model"})"}});
        ASSERT_EQ(results.size(), 5u) << proc_->out() << proc_->err();
        // Each report may go on with what the screen showed after the action.
        EXPECT_TRUE(results[0].starts_with("Moved mouse to (640, 400).")) << results[0];
        EXPECT_TRUE(results[1].starts_with("Clicked right.")) << results[1];
        EXPECT_TRUE(results[4].starts_with("Typed: from the model")) << results[4];
        auto clicked = probe.line_starting("button");
        ASSERT_TRUE(clicked);
        EXPECT_EQ(*clicked, "button 3 640 400");
        std::optional<std::string> text;
        while (auto line = probe.line_starting("text", 3s)) text = line;
        EXPECT_EQ(text.value_or("nothing typed"), "text from the model");
    }
};

TEST_F(PortalProgram, OnMutterTheUserIsAskedOnceAndTheAgentSeesAndOperates) {
    if (compositor() != "mutter") GTEST_SKIP() << "runs on mutter";
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    {
        auto user = answer_dialog({"--tick", "Remember this selection", "--pick-first", "Share"});
        expect_screen_shows_probe();
        EXPECT_EQ(user->exit_code(), 0) << "no screen-sharing dialog was answered";
    }
    const fs::path token = home_ / "ruvo" / "screen-share.token";
    ASSERT_TRUE(fs::exists(token));
    EXPECT_EQ(fs::status(token).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    {
        auto user = answer_dialog({"--tick", "Allow remote interaction", "--pick-first", "Share"});
        expect_input_reaches_probe(*probe);
        EXPECT_EQ(user->exit_code(), 0) << "no remote-desktop dialog was answered";
    }
    // The screen stream and the input session stay open: a second look asks nothing.
    expect_screen_shows_probe();
}

TEST_F(PortalProgram, OnSwayTheAgentSeesAndOperatesWithoutBeingAsked) {
    if (compositor() != "sway") GTEST_SKIP() << "runs on sway";
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    expect_screen_shows_probe();
    expect_input_reaches_probe(*probe);
    EXPECT_FALSE(fs::exists(home_ / "ruvo" / "screen-share.token"));
}

}  // namespace
}  // namespace ruvo
