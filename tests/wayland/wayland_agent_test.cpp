// The real program, headless, in a real compositor's session, driven through its bridge with a
// scripted model: Wayland windows are operated through their controls and read back, the
// clipboard is the compositor's own, and the model and the settings view are told what the
// session gives, also where XWayland's input is all there is (weston).

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <regex>

#include "bridge_session.hpp"
#include "desktop_support.hpp"
#include "util/json_io.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using util::Json;

class WaylandAgent : public testing::BridgeFixture {
  protected:
    void SetUp() override {
        model_.set_responder([](const testing::RecordedRequest&) {
            return testing::ScriptedReply{.body = testing::FakeModelServer::completion(
                                              {{"role", "assistant"}, {"content", "DONE"}})};
        });
        std::map<std::string, std::string> env;
        for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                 "DBUS_SESSION_BUS_ADDRESS"}) {
            if (const char* v = std::getenv(name)) env[name] = v;
        }
        start(env);
    }

    // One turn: the model asks for `calls`, then answers `final`. The tool results it got.
    std::vector<std::string> turn(const std::vector<std::pair<std::string, std::string>>& calls) {
        return tool_turn(calls, "Done " + std::to_string(++turns_) + ".");
    }

    // read_ui until `done` holds for its listing (programs build their trees as they start).
    std::string listing_where(const std::function<bool(const std::string&)>& done) {
        std::string last;
        for (int i = 0; i < 40; ++i) {
            const auto r = turn({{"read_ui", "{}"}});
            last = r.empty() ? "" : r[0];
            if (done(last)) break;
            std::this_thread::sleep_for(250ms);
        }
        return last;
    }

    // A program of the test, on the compositor's own protocol or through XWayland.
    std::unique_ptr<ChildProcess> program(const std::string& path,
                                          const std::vector<std::string>& args,
                                          const std::string& backend) {
        auto env = testing::desktop_env();
        env["GDK_BACKEND"] = backend;
        env["HOME"] = home_.path().string();
        env["XDG_CONFIG_HOME"] = (home_ / "config").string();
        return std::make_unique<ChildProcess>(path, args, env, home_.path());
    }

    int turns_ = 0;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(WaylandAgent, ClickUiPressesTheKeysOfAWaylandCalculator) {
    auto calculator = program("/usr/bin/gnome-calculator", {}, "wayland");
    const std::string listing = listing_where([](const std::string& l) {
        return testing::number_of(l, "Button", "7") >= 0 &&
               testing::number_of(l, "Button", "=") >= 0;
    });
    const int seven = testing::number_of(listing, "Button", "7");
    const int plus = testing::number_of(listing, "Button", "+");
    const int equals = testing::number_of(listing, "Button", "=");
    ASSERT_GE(seven, 0) << listing;
    ASSERT_GE(plus, 0) << listing;
    ASSERT_GE(equals, 0) << listing;
    auto click = [](int n) {
        return std::make_pair(std::string("click_ui"), Json{{"index", n}}.dump());
    };
    const auto results = turn({click(seven), click(plus), click(seven), click(equals)});
    ASSERT_EQ(results.size(), 4u);
    for (const auto& r : results) {
        EXPECT_TRUE(r.rfind("Clicked control #", 0) == 0) << r;
        // Each press was read back from the tree: the display changed.
        EXPECT_FALSE(has(r, "nothing changed")) << r;
    }
    const std::string after = listing_where([](const std::string& l) { return has(l, "• 14"); });
    EXPECT_TRUE(has(after, "• 14")) << after;
}

TEST_F(WaylandAgent, TypeIntoUiFillsAWaylandEntry) {
    auto dialog = program("/usr/bin/zenity", {"--entry", "--title=Wayland entry"}, "wayland");
    const std::string listing =
        listing_where([](const std::string& l) { return has(l, "[TextBox]") && has(l, "OK"); });
    std::smatch field, ok;
    ASSERT_TRUE(std::regex_search(listing, field, std::regex(R"((\d+): \[TextBox\])"))) << listing;
    ASSERT_TRUE(std::regex_search(listing, ok, std::regex(R"((\d+): \[Button\] OK)"))) << listing;
    const auto typed = turn(
        {{"type_into_ui", Json{{"index", std::stoi(field[1])}, {"text", "hello wayland"}}.dump()},
         {"click_ui", Json{{"index", std::stoi(ok[1])}}.dump()}});
    ASSERT_EQ(typed.size(), 2u);
    EXPECT_TRUE(typed[0].rfind("Typed into control #", 0) == 0) << typed[0];
    EXPECT_TRUE(has(typed[0], "hello wayland")) << typed[0];
    EXPECT_TRUE(typed[1].rfind("Clicked control #", 0) == 0) << typed[1];
    // The dialog got the text and the press: it prints what its field held as it closes.
    ASSERT_TRUE(dialog->wait(10s).has_value()) << "the dialog is still open";
    EXPECT_EQ(dialog->out(), "hello wayland\n");
}

// Run on weston only, where XTest through XWayland is the session's one input (no portal, no
// virtual devices): what the model is told before it tries.
TEST_F(WaylandAgent, X11OnlyInputIsAnnouncedToTheModel) {
    turn({{"wait", R"({"seconds":0})"}});
    const Json body = model_.chat_requests().at(0).json();
    const std::string system = body["messages"][0]["content"];
    EXPECT_TRUE(has(system,
                    "move_mouse, click, scroll, type_text and press_keys reach only X11 "
                    "(XWayland) windows and fail with the reason on the others"))
        << system;
    for (const auto& tool : body["tools"]) {
        const std::string name = tool["function"]["name"];
        if (name != "move_mouse" && name != "click" && name != "type_text" &&
            name != "press_keys" && name != "scroll")
            continue;
        EXPECT_TRUE(has(tool["function"]["description"].get<std::string>(),
                        "In this Wayland session it reaches only X11 (XWayland) windows"))
            << name;
    }
    const Json session = ok_json("ruvo_get_session");
    std::map<std::string, std::string> facts;
    for (const auto& f : session["facts"]) facts[f["name"]] = f["value"];
    EXPECT_EQ(facts["desktop"], "unnamed desktop (weston)");
    EXPECT_EQ(facts["input_reach"], "x11 windows only (xwayland)");
}

// Run on weston only: it shares its screen with no program, and XTest through XWayland, its
// one input, reaches X11 windows only. Each says so through the real program, and the X11
// window is still operated.
TEST_F(WaylandAgent, OnWestonTheScreenAndWaylandWindowsFailWithTheReasonAndX11OnesWork) {
    const auto seen = turn({{"capture_screen", "{}"}});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(has(seen[0], "weston gives programs no picture of its screen")) << seen[0];
    const Json body = model_.chat_requests().at(0).json();
    const std::string system = body["messages"][0]["content"];
    EXPECT_TRUE(has(system, "see_screen and capture_screen are unavailable")) << system;

    // A Wayland window over the whole screen: the pointer and keys are refused, none reach it.
    auto probe = program(RUVO_INPUT_PROBE, {}, "wayland");
    ASSERT_TRUE(probe->wait_for_stdout("ready", 20s)) << probe->err();
    const auto refused = turn({{"move_mouse", R"({"x":640,"y":400})"},
                               {"click", "{}"},
                               {"type_text", R"({"text":"lost"})"}});
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_TRUE(has(refused[0], "nothing X11 is under the pointer at (640, 400)")) << refused[0];
    EXPECT_FALSE(refused[1].starts_with("Clicked")) << refused[1];
    EXPECT_TRUE(has(refused[2], "the keyboard focus is not on an X11 window")) << refused[2];
    (void)probe->wait(500ms);
    EXPECT_FALSE(has(probe->out(), "button")) << probe->out();
    EXPECT_FALSE(has(probe->out(), "text lost")) << probe->out();
    probe->stop(SIGTERM, 5s);

    // An X11 dialog: the model's pointer and keys reach it.
    auto x11 = program("/usr/bin/zenity", {"--entry", "--title=X11 entry"}, "x11");
    const std::string id = testing::window_of(x11->pid(), 20s);
    ASSERT_FALSE(id.empty()) << "the X11 dialog did not show";
    std::vector<std::string> done;
    ASSERT_TRUE(testing::eventually(
        [&] {
            const std::string info = testing::command_output("xwininfo -id " + id);
            const int x = testing::field(info, "Absolute upper-left X");
            const int y = testing::field(info, "Absolute upper-left Y");
            const int w = testing::field(info, "Width");
            const int h = testing::field(info, "Height");
            if (w <= 0 || h <= 0) return false;
            done = turn({{"move_mouse", Json{{"x", x + w / 2}, {"y", y + h / 2}}.dump()},
                         {"click", "{}"},
                         {"type_text", R"({"text":"reached\n"})"}});
            // weston may still place the dialog as it first shows: the move is tried again.
            return done.size() == 3 && done[0].starts_with("Moved mouse to") &&
                   done[2].starts_with("Typed");
        },
        20s))
        << (done.empty() ? "" : done.front() + " / " + done.back());
    ASSERT_TRUE(x11->wait(10s).has_value()) << "the dialog is still open";
    EXPECT_EQ(x11->out(), "reached\n");
}

TEST_F(WaylandAgent, TheClipboardIsTheCompositorsOwn) {
    const auto set = turn({{"clipboard_set", R"({"text":"héllo 🐾 wayland"})"}});
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0], "Clipboard set.");
    // Another Wayland program pastes it.
    EXPECT_EQ(testing::command_output("wl-paste --no-newline"), "héllo 🐾 wayland");
    ASSERT_EQ(testing::command_status("printf 'from wl-copy' | wl-copy"), 0);
    const auto got = turn({{"clipboard_get", "{}"}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "from wl-copy");
}

TEST_F(WaylandAgent, TheModelAndTheSettingsViewAreToldWhatWorksHere) {
    turn({{"wait", R"({"seconds":0})"}});
    const Json body = model_.chat_requests().at(0).json();
    const std::string system = body["messages"][0]["content"];
    EXPECT_TRUE(has(system, "The desktop is a Wayland session (")) << system;
    EXPECT_TRUE(has(system, "read_ui with click_ui / type_into_ui works on every window"))
        << system;

    const Json session = ok_json("ruvo_get_session");
    std::map<std::string, std::string> facts;
    for (const auto& f : session["facts"]) facts[f["name"]] = f["value"];
    EXPECT_EQ(facts["display"], "wayland");
    EXPECT_EQ(facts["xwayland"], "yes");
    EXPECT_EQ(facts["clipboard_tool"], "wl-clipboard");
    // The facilities line of the log says the same.
    const std::string log = proc_->err() + proc_->out();
    EXPECT_TRUE(has(log, "display=wayland")) << log;
    EXPECT_TRUE(has(log, "input_reach=\"" + facts["input_reach"] + "\"")) << log;
}

}  // namespace
}  // namespace ruvo
