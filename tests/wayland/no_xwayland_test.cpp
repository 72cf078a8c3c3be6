// The real program in a Wayland session with no X server at all (sway with XWayland disabled,
// mutter and kwin started without one): the pet where the compositor takes layer surfaces and an
// honest notice where it does not, window titles from the programs' accessibility trees, and
// the model, the settings view and the facilities line told that there is no XWayland. The
// controls of Wayland windows (read_ui, click_ui, type_into_ui) are shown working here by
// wayland_agent_test, run in the same sessions.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "bridge_session.hpp"
#include "desktop_support.hpp"
#include "util/json_io.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using util::Json;

std::string compositor() {
    const char* c = std::getenv("RUVO_TEST_COMPOSITOR");
    return c != nullptr ? c : "";
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Where the cat's orange fur is on a binary PPM picture (nothing else on these screens has that
// colour): its pixel count and the centre of its box.
struct Fur {
    int pixels = 0;
    int x = 0, y = 0;
};

Fur cat_on(const std::string& ppm) {
    std::istringstream in(ppm);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    const auto start = static_cast<std::size_t>(in.tellg());
    Fur fur;
    if (magic != "P6" || max != 255 || ppm.size() < start + std::size_t(w) * h * 3) return fur;
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = start + (std::size_t(y) * w + x) * 3;
            const int r = static_cast<unsigned char>(ppm[i]);
            const int g = static_cast<unsigned char>(ppm[i + 1]);
            const int b = static_cast<unsigned char>(ppm[i + 2]);
            if (r <= g + 40 || r <= b + 80) continue;
            ++fur.pixels;
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    }
    fur.x = (x0 + x1) / 2;
    fur.y = (y0 + y1) / 2;
    return fur;
}

// The session's environment for a program of the test (the harness leaves DISPLAY unset).
std::map<std::string, std::string> session_env() {
    std::map<std::string, std::string> env;
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}) {
        if (const char* v = std::getenv(name)) env[name] = v;
    }
    return env;
}

class NoXWayland : public testing::BridgeFixture {
  protected:
    void SetUp() override {
        ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "this session was to have no X server";
        model_.set_responder([](const testing::RecordedRequest&) {
            return testing::ScriptedReply{.body = testing::FakeModelServer::completion(
                                              {{"role", "assistant"}, {"content", "DONE"}})};
        });
    }

    // One turn: the model asks for `calls`, then answers. The tool results it got.
    std::vector<std::string> turn(const std::vector<std::pair<std::string, std::string>>& calls) {
        return tool_turn(calls, "Done " + std::to_string(++turns_) + ".");
    }

    std::map<std::string, std::string> facts() {
        std::map<std::string, std::string> out;
        const Json session = ok_json("ruvo_get_session");
        for (const auto& f : session["facts"]) out[f["name"]] = f["value"];
        return out;
    }

    int turns_ = 0;
};

TEST_F(NoXWayland, TheModelTheSettingsViewAndTheLogSayThereIsNoXWayland) {
    start(session_env());
    turn({{"wait", R"({"seconds":0})"}});
    const Json body = model_.chat_requests().at(0).json();
    const std::string system = body["messages"][0]["content"];
    EXPECT_TRUE(has(system, "read_ui with click_ui / type_into_ui works on every window"))
        << system;
    // Nothing is said to reach X11 windows: there are none.
    EXPECT_FALSE(has(system, "XWayland")) << system;
    for (const auto& tool : body["tools"])
        EXPECT_FALSE(has(tool["function"]["description"].get<std::string>(), "XWayland"))
            << tool["function"]["name"];

    auto said = facts();
    EXPECT_EQ(said["display"], "wayland");
    EXPECT_EQ(said["xwayland"], "no");
    // The pointer and keys go the compositor's own way, never XTest.
    const std::map<std::string, std::string> input{
        {"sway", "virtual pointer and keyboard"},
        {"mutter", "remote desktop portal, consent asked on first use"},
        {"kwin", "remote desktop portal, consent asked on first use"}};
    EXPECT_EQ(said["input_reach"], input.at(compositor()));
    const std::string log = proc_->out() + proc_->err();
    EXPECT_TRUE(has(log, "xwayland=no")) << log;
    EXPECT_TRUE(has(log, "input_reach=\"" + said["input_reach"] + "\"")) << log;
}

TEST_F(NoXWayland, TheProcessListNamesWaylandWindowsByTheirAccessibleTitles) {
    start(session_env());
    auto env = testing::desktop_env();
    env["GDK_BACKEND"] = "wayland";
    env["HOME"] = home_.path().string();
    ChildProcess dialog("/usr/bin/zenity", {"--entry", "--title=Titled without X"}, env,
                        home_.path());
    std::string listed;
    for (int i = 0; i < 40 && !has(listed, "Titled without X"); ++i) {
        const auto r = turn({{"list_processes", R"({"filter":"zenity"})"}});
        listed = r.empty() ? "" : r[0];
        std::this_thread::sleep_for(250ms);
    }
    // The row of that very process carries its window's title.
    EXPECT_TRUE(std::regex_search(listed, std::regex("zenity +" + std::to_string(dialog.pid()) +
                                                     " +[0-9.]+ Titled without X")))
        << listed;
}

// The pet in desktop mode: on sway and kwin a layer surface, which needs no X server; on mutter,
// which takes no layer surfaces, no pet and a notice that says why and where to chat instead.
TEST_F(NoXWayland, ThePetNeedsNoXServerWhereTheCompositorTakesLayerSurfaces) {
    testing::TempDir home;
    auto env = testing::isolated_env(home.path());
    for (auto& [k, v] : session_env()) env[k] = v;
    env["RUVO_LOG"] = "info";
    env["NVIDIA_BASE_URL"] = model_.base_url();
    env["RUVO_MODELS"] = "fake-model";
    ChildProcess ruvo(RUVO_BINARY, {}, env, home.path());
    if (compositor() == "mutter") {
        ASSERT_TRUE(ruvo.wait_for_stdout("#token=", 20s)) << ruvo.out() << ruvo.err();
        EXPECT_TRUE(has(ruvo.err(),
                        "this Wayland desktop takes no layer surfaces and has no "
                        "XWayland, one of which the pet window needs"))
            << ruvo.err();
        EXPECT_TRUE(has(ruvo.out(), "pet=none")) << ruvo.out();
    } else {
        ASSERT_TRUE(ruvo.wait_for_stdout("pet=layer-shell", 20s)) << ruvo.out() << ruvo.err();
        EXPECT_TRUE(has(ruvo.out(), "window=\"pet window (layer-shell)\"")) << ruvo.out();
        EXPECT_FALSE(has(ruvo.err(), "there is no pet window")) << ruvo.err();
        // sway shows what it composes (grim): the cat is on the screen, and a click on it opens
        // the chat (a layer surface of the page's own program).
        if (compositor() == "sway") {
            Fur cat;
            for (int i = 0; i < 50 && cat.pixels <= 500; ++i) {
                cat = cat_on(testing::command_output("grim -t ppm -"));
                if (cat.pixels <= 500) std::this_thread::sleep_for(200ms);
            }
            ASSERT_GT(cat.pixels, 500) << "no cat on the screen";
            bool opened = false;
            // The cat walks: it is looked for again before each try.
            for (int i = 0; i < 5 && !opened; ++i) {
                cat = cat_on(testing::command_output("grim -t ppm -"));
                testing::command_output(std::string(WAYLAND_CLICK) + " " + std::to_string(cat.x) +
                                        " " + std::to_string(cat.y) + " 1280 800");
                opened = ruvo.wait_for_stdout("chat page created", 3s);
            }
            EXPECT_TRUE(opened) << ruvo.out() << ruvo.err();
        }
    }
    EXPECT_EQ(ruvo.stop(SIGTERM, 5s), 0) << ruvo.err();
}

}  // namespace
}  // namespace ruvo
