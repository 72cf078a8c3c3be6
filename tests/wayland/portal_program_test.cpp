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
        // Each turn ends with words of its own, so that the end of the last one is not taken
        // for the end of this one.
        const std::string final = "Done " + std::to_string(++turns_) + ".";
        model_.push_tool_calls(calls);
        model_.push_text(final, "fake-model");
        ok_json("ruvo_send_message", Json{{"text", "go"}}.dump());
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            const Json history = ok_json("ruvo_get_history");
            if (!history.empty() && history.back()["content"] == final &&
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

    int turns_ = 0;

    // capture_screen's picture, checked against the probe's colours.
    std::optional<platform::RgbaImage> screen_showing_probe() {
        std::optional<platform::RgbaImage> shown;
        expect_screen_shows_probe(shown);
        return shown;
    }

    void expect_screen_shows_probe(std::optional<platform::RgbaImage>& shown) {
        const auto results = turn({{"capture_screen", "{}"}});
        ASSERT_EQ(results.size(), 1u) << proc_->out() << proc_->err();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(results[0], m,
                                     std::regex(R"(Captured screen \(1280x800\) to (.+\.png))")))
            << results[0];
        auto picture = read_png(m[1]);
        ASSERT_TRUE(picture) << m[1];
        expect_probe_colours(*picture);
        shown = std::move(picture);
    }

    // Whether the entry's strip at the top of the probe differs between two pictures.
    static bool entry_differs(const platform::RgbaImage& a, const platform::RgbaImage& b) {
        for (int y = 4; y < 30; ++y)
            for (int x = 4; x < 400; ++x) {
                const std::size_t i = (static_cast<std::size_t>(y) * a.width + x) * 4;
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c])) > 40) return true;
            }
        return false;
    }

    // The model's pointer and keys, read back in the probe; type_text's result.
    std::string expect_input_reaches_probe(Child& probe) {
        const auto results = turn({{"move_mouse", R"({"x":640,"y":400})"},
                                   {"click", R"({"button":"right"})"},
                                   {"move_mouse", R"({"x":200,"y":15})"},
                                   {"click", "{}"},
                                   {"type_text", R"({"text":"from the model"})"}});
        if (results.size() != 5u) {
            ADD_FAILURE() << proc_->out() << proc_->err();
            return {};
        }
        // Each report may go on with what the screen showed after the action.
        EXPECT_TRUE(results[0].starts_with("Moved mouse to (640, 400).")) << results[0];
        EXPECT_TRUE(results[1].starts_with("Clicked right.")) << results[1];
        EXPECT_TRUE(results[4].starts_with("Typed: from the model")) << results[4];
        auto clicked = probe.line_starting("button");
        EXPECT_EQ(clicked.value_or("no click"), "button 3 640 400");
        std::optional<std::string> text;
        while (auto line = probe.line_starting("text", 3s)) text = line;
        EXPECT_EQ(text.value_or("nothing typed"), "text from the model");
        return results[4];
    }

    // The check after typing, where the probe's entry cannot be read (it publishes no
    // accessibility tree) and the screen decides: on a shared screen the text shows only in
    // the compositor's next frames, which may come late.
    void expect_typing_checked_on_screen(Child& probe, const std::string& typed_line) {
        EXPECT_TRUE(typed_line.ends_with(
            "\nAfter typing: the screen around the field changed (its text could not be read)."))
            << typed_line;
        // A window that draws nothing (stopped): no frame comes, and the check says so
        // after its bounded wait instead of claiming the text arrived.
        ASSERT_EQ(kill(probe.pid(), SIGSTOP), 0);
        const auto results = turn({{"type_text", R"({"text":" and more"})"}});
        kill(probe.pid(), SIGCONT);
        ASSERT_EQ(results.size(), 1u) << proc_->out() << proc_->err();
        EXPECT_EQ(results[0],
                  "Typed:  and more\nAfter typing: nothing changed on screen around the field "
                  "within 2.0 s; the text did not arrive.");
        // The keys were sent all the same: the window takes them once it runs again.
        std::optional<std::string> text;
        while (auto line = probe.line_starting("text", 3s)) text = line;
        EXPECT_EQ(text.value_or("nothing typed"), "text from the model and more");
    }
};

TEST_F(PortalProgram, OnMutterTheUserIsAskedOnceAndTheAgentSeesAndOperates) {
    if (compositor() != "mutter") GTEST_SKIP() << "runs on mutter";
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    std::optional<platform::RgbaImage> before;
    {
        auto user = answer_dialog({"--tick", "Remember this selection", "--pick-first", "Share"});
        before = screen_showing_probe();
        ASSERT_TRUE(before);
        EXPECT_EQ(user->exit_code(), 0) << "no screen-sharing dialog was answered";
    }
    const fs::path token = home_ / "ruvo" / "screen-share.token";
    ASSERT_TRUE(fs::exists(token));
    EXPECT_EQ(fs::status(token).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    {
        auto user = answer_dialog({"--tick", "Allow remote interaction", "--pick-first", "Share"});
        const std::string typed = expect_input_reaches_probe(*probe);
        EXPECT_EQ(user->exit_code(), 0) << "no remote-desktop dialog was answered";
        expect_typing_checked_on_screen(*probe, typed);
    }
    // The screen stream and the input session stay open: a second look asks nothing, and it
    // shows the text just typed, not a picture kept from before.
    auto after = screen_showing_probe();
    ASSERT_TRUE(after);
    EXPECT_TRUE(entry_differs(*before, *after)) << "the second picture is the first one again";
}

TEST_F(PortalProgram, OnSwayTheAgentSeesAndOperatesWithoutBeingAsked) {
    if (compositor() != "sway") GTEST_SKIP() << "runs on sway";
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    auto before = screen_showing_probe();
    ASSERT_TRUE(before);
    expect_input_reaches_probe(*probe);
    auto after = screen_showing_probe();
    ASSERT_TRUE(after);
    EXPECT_TRUE(entry_differs(*before, *after)) << "the second picture is the first one again";
    EXPECT_FALSE(fs::exists(home_ / "ruvo" / "screen-share.token"));
}

}  // namespace
}  // namespace ruvo
