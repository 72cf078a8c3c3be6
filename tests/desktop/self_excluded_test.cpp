// The agent sees and operates the desktop, never RUVO itself: the real program in desktop mode,
// its chat panel open over a dialog under a compositor, with the user's focus in the panel. The
// agent's screenshot shows the dialog where the panel is, read_ui lists the dialog, a click at a
// point under the panel presses the dialog's button and typing lands in the dialog's entry.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "desktop_support.hpp"
#include "fake_http_server.hpp"
#include "pet_program.hpp"
#include "platform/atspi/atspi_accessibility.hpp"
#include "platform/x11/x11_window_titles.hpp"
#include "util/json_io.hpp"

// Last: Xlib defines macros (None, Bool) that clash with names in the test framework.
// clang-format off
#include "composited_screen.hpp"
// clang-format on

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Geometry;
using testing::Grab;
using testing::VirtualScreen;
using util::Json;

// The model's side of the task: scripted replies handed out only as far as the test allows,
// so that each step meets the screen the test has prepared for it.
class GatedModel {
  public:
    explicit GatedModel(testing::FakeModelServer& server) {
        server.set_responder([this](const testing::RecordedRequest& r) { return answer(r); });
    }
    void script(std::vector<Json> calls_per_step, std::string final_text) {
        std::lock_guard lock(mu_);
        for (auto& calls : calls_per_step)
            replies_.push_back({{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}});
        replies_.push_back({{"role", "assistant"}, {"content", final_text}});
    }
    void release(int steps) {
        std::lock_guard lock(mu_);
        released_ += steps;
        cv_.notify_all();
    }

  private:
    testing::ScriptedReply answer(const testing::RecordedRequest& r) {
        const Json body = r.json();
        // The completion check and the reflection: the work stands.
        if (!body.contains("tools") || r.body.find("Reply EXACTLY 'DONE'") != std::string::npos)
            return reply({{"role", "assistant"}, {"content", "DONE"}});
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, 90s, [&] { return served_ < released_; }))
            return {.status = 503, .body = "the test never released this step"};
        return reply(replies_.at(static_cast<std::size_t>(served_++)));
    }
    static testing::ScriptedReply reply(const Json& message) {
        return {.body = testing::FakeModelServer::completion(message)};
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Json> replies_;
    int released_ = 0;
    int served_ = 0;
};

Json call(const std::string& name, const Json& args) {
    static int n = 0;
    return {{"id", "call_" + std::to_string(++n)},
            {"type", "function"},
            {"function", {{"name", name}, {"arguments", args.dump()}}}};
}

// What the tools answered, in order, over every request the model received.
std::vector<std::string> tool_results(const testing::FakeModelServer& server) {
    std::vector<std::string> out;
    std::size_t seen = 0;
    for (const auto& r : server.chat_requests()) {
        const Json body = r.json();
        std::vector<std::string> here;
        for (const auto& m : body.value("messages", Json::array())) {
            if (m.value("role", "") == "tool") here.push_back(m.value("content", ""));
        }
        // A later request repeats the earlier results of its turn.
        for (std::size_t i = seen; i < here.size(); ++i) out.push_back(here[i]);
        seen = std::max(seen, here.size());
    }
    return out;
}

// Puts the dialog inside the panel, under it, and leaves the user's focus in the panel, having
// been in the dialog before.
void cover_with_panel(const VirtualScreen& screen, testing::Ruvo& ruvo, testing::Zenity& dialog,
                      const Geometry& panel) {
    screen.status("xdotool windowmove --sync " + dialog.window() + " " +
                  std::to_string(panel.x + 40) + " " + std::to_string(panel.y + 40));
    ASSERT_TRUE(dialog.focus());
    screen.status("xdotool windowraise " + ruvo.window());
    // The pointer comes over the panel from outside, then the panel takes the focus.
    screen.status("xdotool mousemove 2 2");
    std::this_thread::sleep_for(150ms);
    screen.status("xdotool mousemove " + std::to_string(panel.x + panel.width - 40) + " " +
                  std::to_string(panel.y + panel.height - 80));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(screen.status("xdotool windowfocus --sync " + ruvo.window()), 0);
}

TEST(SelfExcluded, TheAgentSeesReadsClicksAndTypesPastItsOwnPanel) {
    testing::Composited desk;
    ASSERT_TRUE(desk.ready()) << desk.compositor.err();
    desk.publish_background();
    const VirtualScreen& screen = desk.screen;

    // The task arrives as a reminder that is due at start.
    testing::TempDir data;
    testing::write_text(data / "schedules.json", Json::array({Json{{"id", "00c0ffee"},
                                                                   {"prompt", "answer the dialog"},
                                                                   {"kind", "once"},
                                                                   {"nextRunMs", 1000},
                                                                   {"enabled", true},
                                                                   {"createdMs", 1000},
                                                                   {"runs", 0}}})
                                                     .dump());
    testing::FakeModelServer server;
    GatedModel model(server);
    testing::Ruvo ruvo(screen, {{"NVIDIA_BASE_URL", server.base_url()},
                                {"RUVO_MODELS", "fake-model"},
                                {"RUVO_DATA_DIR", data.path().string()},
                                {"RUVO_LOG", "self_excluded=debug"}});
    ASSERT_FALSE(ruvo.window().empty()) << "the pet window never appeared\n" << ruvo.report();
    bool opened = false;
    for (int attempt = 0; attempt < 15 && !opened; ++attempt) {
        ruvo.click_cat();
        opened = eventually([&] { return ruvo.geometry().width == 620; }, 2s);
    }
    ASSERT_TRUE(opened) << ruvo.report();
    const Geometry panel = ruvo.geometry();
    ASSERT_TRUE(eventually([&] { return testing::panel_painted(screen, 1280, panel); }, 60s))
        << "the chat page was never drawn";

    // A question, first alone on top (the reference), then under the panel.
    testing::Zenity question({"--question", "--text=Saved."}, ruvo.home(), screen);
    ASSERT_FALSE(question.window().empty()) << question.err();
    screen.status("xdotool windowmove --sync " + question.window() + " " +
                  std::to_string(panel.x + 40) + " " + std::to_string(panel.y + 40));
    const Geometry box = testing::geometry_of(screen, question.window());
    ASSERT_LE(box.x + box.width, panel.x + panel.width);
    ASSERT_LE(box.y + box.height, panel.y + panel.height);
    auto same_in_box = [&](const Grab& a, const Grab& b) {
        int same = 0;
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x) same += a.at(x, y) == b.at(x, y);
        return static_cast<double>(same) / (box.width * box.height);
    };
    Grab alone;
    ASSERT_TRUE(eventually([&] {
        alone = testing::grab(screen, 1280);
        std::this_thread::sleep_for(300ms);
        return same_in_box(alone, testing::grab(screen, 1280)) > 0.999;
    })) << "the dialog never settled";

    // Where its Yes button is, read while the dialog is active.
    ASSERT_TRUE(question.focus());
    platform::AtspiAccessibility a11y(std::make_shared<platform::X11WindowDirectory>());
    std::optional<platform::UiRect> yes;
    ASSERT_TRUE(eventually(
        [&] {
            auto win = a11y.foreground_window(25);
            if (!win) return false;
            for (const auto& e : win->elements) {
                if (e.role == platform::UiRole::Button && e.name == "Yes") yes = e.rect;
            }
            return yes.has_value();
        },
        20s));

    cover_with_panel(screen, ruvo, question, panel);
    ASSERT_LT(same_in_box(alone, testing::grab(screen, 1280)), 0.5)
        << "the panel does not cover the dialog";

    const int cx = (yes->left + yes->right) / 2;
    const int cy = (yes->top + yes->bottom) / 2;
    model.script(
        {Json::array({call("capture_screen", Json::object())}),
         Json::array({call("read_ui", Json::object())}),
         Json::array({call("move_mouse", {{"x", cx}, {"y", cy}}), call("click", Json::object())}),
         Json::array({call("type_text", {{"text", "typed by the agent"}}),
                      call("press_keys", {{"keys", "enter"}})})},
        "Done.");
    model.release(3);
    EXPECT_EQ(question.wait_exit(), 0) << "the click did not press Yes\n" << ruvo.report();

    // An entry under the panel, the user's focus again in the panel.
    testing::Zenity entry({"--entry", "--text=Name:"}, ruvo.home(), screen);
    ASSERT_FALSE(entry.window().empty()) << entry.err();
    cover_with_panel(screen, ruvo, entry, panel);
    model.release(2);
    EXPECT_EQ(entry.wait_exit(), 0) << ruvo.report();
    EXPECT_EQ(entry.out(), "typed by the agent\n");

    const auto results = tool_results(server);
    ASSERT_GE(results.size(), 2u) << ruvo.report();
    const std::string prefix = "Captured screen (1280x800) to ";
    ASSERT_TRUE(results[0].starts_with(prefix)) << results[0];
    EXPECT_TRUE(results[1].starts_with("Active window: Question\n")) << results[1];
    EXPECT_NE(results[1].find("[Button] Yes\n"), std::string::npos) << results[1];
    // The agent's screenshot shows the dialog, not the panel above it.
    const Grab seen{1280, screen.run("convert '" + results[0].substr(prefix.size()) +
                                     "' -depth 8 rgb:- 2>/dev/null")};
    EXPECT_GT(same_in_box(alone, seen), 0.98);
    EXPECT_EQ(ruvo.stop(), 0) << ruvo.output();
    // Composed from what lies beneath (the desktop has a background): the window was never
    // hidden for the read.
    EXPECT_EQ(ruvo.output().find("hiding the window for the read instead"), std::string::npos)
        << ruvo.output();
}

}  // namespace
}  // namespace ruvo
