// What the desktop actions say they changed, against scripted looks at the window, the focus
// and the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_desktop.hpp"
#include "tool_call.hpp"
#include "tools/desktop/input_tools.hpp"
#include "tools/desktop/ui_tools.hpp"

namespace ruvo::tools {
namespace {

using platform::UiElement;
using platform::UiRect;
using platform::UiRole;
using platform::UiWindow;
using testing::check_line;

// An enabled, visible control with the remaining fields left at their defaults; a case then
// changes just the state it is about.
UiElement el(UiRole role, std::string name, UiRect rect) {
    UiElement e;
    e.role = role;
    e.name = std::move(name);
    e.enabled = true;
    e.offscreen = false;
    e.rect = rect;
    e.depth = 1;
    return e;
}

// The three areas do not overlap, so a change in the pixels or in the focus belongs to one control
// alone.
constexpr UiRect kSend{100, 100, 180, 130};
constexpr UiRect kName{100, 40, 300, 70};
constexpr UiRect kAgree{100, 150, 120, 170};

// Focused by default, as the scripted answers for the focused control need it. The window listings
// pass false, so that focus does not count as a change there.
UiElement field(std::string value, bool focused = true) {
    UiElement e = el(UiRole::Edit, "Name", kName);
    e.value = std::move(value);
    e.states.focused = focused;
    return e;
}

struct Outcome {
    std::string line;
    bool did_not_take = false;
};

// One set of fakes serves both groups of tools: a test scripts what the control tree, the focus
// and the screen will show, then runs a tool by name through the registry. The manual clock lets
// the checks wait without real time passing.
struct ActionChecks : ::testing::Test {
    std::shared_ptr<ruvo::testing::FakeAccessibility> a11y =
        std::make_shared<ruvo::testing::FakeAccessibility>();
    std::shared_ptr<ruvo::testing::FakeInput> input = std::make_shared<ruvo::testing::FakeInput>();
    std::shared_ptr<ruvo::testing::FakeScreen> screen =
        std::make_shared<ruvo::testing::FakeScreen>();
    std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>();
    ToolRegistry registry;

    ActionChecks() {
        screen->monitor_list = std::vector{ruvo::testing::FakeScreen::monitor("MAIN", 800, 600)};
        register_ui_tools(
            registry, {.accessibility = a11y, .input = input, .clock = clock, .screen = screen});
        register_input_tools(registry, input, screen, platform::Host{},
                             {.accessibility = a11y, .clock = clock});
    }

    // A tool that fails puts its error into the line, so a comparison that goes wrong shows the
    // reason instead of an empty text.
    Outcome run(const std::string& tool, const Json& args) {
        auto r = testing::run_tool(registry, tool, args);
        if (!r) return {"error: " + r.error().message};
        return {check_line(r->text), r->did_not_take};
    }

    // Lists `listed`, then clicks control #0 while the window looks like `before` and then
    // like `after`.
    Outcome click_first(const UiWindow& listed, const UiWindow& before,
                        const util::Result<UiWindow>& after) {
        // The listing has to come first, because click_ui's index refers to the controls read_ui
        // last listed. The answers are then replaced, so that the click's own looks see the window
        // before and after.
        a11y->answers = {listed};
        EXPECT_TRUE(testing::run_tool_text(registry, "read_ui", Json::object()).ok());
        a11y->answers = {before, after};
        return run("click_ui", {{"index", 0}});
    }
};

TEST_F(ActionChecks, AClickOnAControlSaysWhatChangedOrThatItDidNotTake) {
    const UiWindow form{"Form", {el(UiRole::Button, "Send", kSend), field("", false)}};
    UiElement greyed = el(UiRole::Button, "Send", kSend);
    greyed.enabled = false;
    UiElement agree = el(UiRole::CheckBox, "I agree", kAgree);
    UiElement agreed = agree;
    agreed.states.checked = true;
    UiElement renamed = el(UiRole::Button, "Sending…", kSend);

    struct Case {
        const char* what;
        UiWindow listed;
        UiWindow before;
        util::Result<UiWindow> after;
        std::string line;
        bool did_not_take;
    };
    // Just the first two rows count as clicks that did not take. A failed look at the window after
    // the click is no tool error but the sign that the window closed. When the button goes away,
    // the text field moves up to index 0, so the control has to be found again by what it is and
    // not by its position.
    const Case cases[] = {
        {"nothing changes", form, form, form,
         "After the click: no visible change within 0.1 s; the click did not seem to take "
         "(read_ui to look again before repeating it).",
         true},
        {"the control turned disabled before the click", form,
         UiWindow{"Form", {greyed, field("", false)}}, UiWindow{"Form", {greyed, field("", false)}},
         "After the click: nothing changed; the control is disabled (greyed out), so the click "
         "did not take.",
         true},
        {"a check box", UiWindow{"Terms", {agree}}, UiWindow{"Terms", {agree}},
         UiWindow{"Terms", {agreed}}, "After the click: it is now checked.", false},
        {"the control's label changes", form, form, UiWindow{"Form", {renamed, field("", false)}},
         "After the click: it now reads 'Sending…'.", false},
        {"the control goes away", form, form, UiWindow{"Form", {field("", false)}},
         "After the click: the control is gone from the window.", false},
        {"a dialog comes to the front", form, form,
         UiWindow{"Save As", {el(UiRole::Button, "Save", kSend)}},
         "After the click: a window or dialog came to the front: 'Save As'.", false},
        {"the window closes", form, form, util::Error("no foreground window"),
         "After the click: the window 'Form' closed or left the front.", false},
        {"the focus moves to the field", form, form,
         UiWindow{"Form", {el(UiRole::Button, "Send", kSend), field("", true)}},
         "After the click: focus moved to [TextBox] 'Name'.", false},
        {"a text appears", form, form,
         UiWindow{"Form",
                  {el(UiRole::Button, "Send", kSend), field("", false),
                   el(UiRole::Text, "Sent.", {0, 0, 50, 10})}},
         "After the click: new text in the window: 'Sent.'.", false},
        {"another field's contents change", form, form,
         UiWindow{"Form", {el(UiRole::Button, "Send", kSend), field("42", false)}},
         "After the click: [TextBox] 'Name' now holds '42'.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The registry and the fakes are shared by all rows; each call lists its own window again,
        // so index 0 refers to that row's control.
        const Outcome got = click_first(c.listed, c.before, c.after);
        EXPECT_EQ(got.line, c.line);
        EXPECT_EQ(got.did_not_take, c.did_not_take);
    }
}

TEST_F(ActionChecks, WhereTheTreeSeesNothingThePixelsAroundTheControlDecide) {
    // The tree is the same at each look, so only the captured pixels can tell the outcomes apart.
    const UiWindow canvas{"Paint", {el(UiRole::Button, "Brush", kSend)}};
    // Captures: the check's look before the click, then its looks after.
    screen->changes_from = 2;
    // The changed square starts at x = 190, ten pixels to the right of the button's edge at 180:
    // outside the control but close enough to count.
    screen->changed_area = {190, 110, 200, 120};
    EXPECT_EQ(click_first(canvas, canvas, canvas).line,
              "After the click: the screen around it changed.");

    // The control's own face is left out: the pointer resting on it lights it up anyway.
    screen->captured.clear();
    // This square lies inside the button, which spans 100 to 180 across and 100 to 130 down.
    screen->changed_area = {130, 110, 140, 120};
    EXPECT_TRUE(click_first(canvas, canvas, canvas).did_not_take);

    // A change far from the control is not the click's.
    screen->captured.clear();
    screen->changed_area = {600, 500, 610, 510};
    EXPECT_TRUE(click_first(canvas, canvas, canvas).did_not_take);
}

TEST_F(ActionChecks, TypingReadsTheFieldBack) {
    // A secret field reports only how many characters it holds. "hunter2" gives 7, and neither the
    // value nor a mismatch with the typed text may reach the answer.
    UiElement hidden = field("");
    hidden.secret = true;
    UiElement hidden_after = hidden;
    hidden_after.value = "hunter2";
    UiElement elsewhere = el(UiRole::Button, "Send", kSend);
    elsewhere.states.focused = true;

    struct Case {
        const char* what;
        std::deque<std::optional<UiElement>> focus;  // before typing, then after
        std::string line;
        bool did_not_take;
    };
    // The field passes when its new contents include the typed text: 'Dr. Grüße' does. 'GRÜSSE'
    // does not, but the field did react, so the typing still took and the line just says that the
    // text differs. The row where nothing arrives has a single entry, which serves for the looks
    // before and after alike.
    const Case cases[] = {
        {"the text arrives",
         {field("Dr. "), field("Dr. Grüße")},
         "After typing: the field now holds 'Dr. Grüße'.",
         false},
        {"the text never arrives",
         {field("Dr. ")},
         "After typing: the text did not arrive (the field still holds 'Dr. ').",
         true},
        {"the field takes something else",
         {field(""), field("GRÜSSE")},
         "After typing: the field now holds 'GRÜSSE', not the text as typed.",
         false},
        {"a password field is never echoed",
         {hidden, hidden_after},
         "After typing: the field now holds 7 characters (hidden).",
         false},
        {"the typing moved the focus",
         {field(""), elsewhere},
         "After typing: the focus moved to [Button] 'Send'.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only type_into_ui needs this listing, for its index; type_text goes to whatever has the
        // focus.
        a11y->answers = {UiWindow{"Form", {field("", false)}}};
        ASSERT_TRUE(testing::run_tool_text(registry, "read_ui", Json::object()).ok());
        const std::string typed = "Grüße";
        a11y->focus = c.focus;
        const Outcome into = run("type_into_ui", {{"index", 0}, {"text", typed}});
        EXPECT_EQ(into.line, c.line);
        EXPECT_EQ(into.did_not_take, c.did_not_take);
        // type_text reads the same focused field.
        a11y->focus = c.focus;
        // The focus script is set again for this run, so that it too starts with the look before
        // typing. Both tools have to give the same line and the same flag.
        const Outcome plain = run("type_text", {{"text", typed}});
        EXPECT_EQ(plain.line, c.line);
        EXPECT_EQ(plain.did_not_take, c.did_not_take);
    }
}

TEST_F(ActionChecks, WithoutAFieldToReadTypingLooksAtTheScreen) {
    // No focused control can be read, so the check falls back on comparing captures of the screen.
    // Without a change there the text counts as not arrived.
    a11y->focus = {std::nullopt};
    Outcome r = run("type_text", {{"text", "abc"}});
    EXPECT_EQ(r.line,
              "After typing: nothing changed on screen around the field within 0.1 s; the text "
              "did not arrive.");
    EXPECT_TRUE(r.did_not_take);

    screen->captured.clear();
    screen->changes_from = 2;
    // With the captures cleared, the next one is again the look before typing, and the change
    // shows from the second on. The contents stay unknown, so the line claims only that the screen
    // changed.
    screen->changed_area = {0, 0, 5, 5};
    r = run("type_text", {{"text", "abc"}});
    EXPECT_EQ(r.line,
              "After typing: the screen around the field changed (its text could not be read).");
    EXPECT_FALSE(r.did_not_take);
}

TEST_F(ActionChecks, CoordinateClicksAndKeysCompareTheScreen) {
    // A click without coordinates lands at the pointer, so the area watched is the one around
    // (400, 300). The square changed further down, 390 to 400 by 290 to 300, reaches up to that
    // point.
    input->cursor = {400, 300};
    Outcome r = run("click", Json::object());
    EXPECT_EQ(r.line,
              "After the click: no visible change around the point within 0.1 s; the click did "
              "not seem to take.");
    EXPECT_TRUE(r.did_not_take);

    screen->captured.clear();
    screen->changes_from = 2;
    screen->changed_area = {390, 290, 400, 300};
    r = run("click", Json::object());
    EXPECT_EQ(r.line, "After the click: the screen around the point changed.");
    EXPECT_FALSE(r.did_not_take);

    // Keys that change nothing visible are not failures: a copy shows nothing.
    screen->changes_from = 0;
    r = run("press_keys", {{"keys", "ctrl+c"}});
    EXPECT_EQ(r.line, "After the keys: no visible change within 0.1 s.");
    EXPECT_FALSE(r.did_not_take);

    UiElement next = el(UiRole::Button, "Next", kSend);
    next.states.focused = true;
    // The first entry is the look before the keys and the second the look after; a different
    // focused control means that the focus moved.
    a11y->focus = {field(""), next};
    r = run("press_keys", {{"keys", "tab"}});
    EXPECT_EQ(r.line, "After the keys: focus moved to [Button] 'Next'.");

    // The same control with other contents is reported by its new value, even when that value is
    // empty.
    a11y->focus = {field("abc"), field("")};
    r = run("press_keys", {{"keys", "ctrl+a"}});
    EXPECT_EQ(r.line, "After the keys: it now holds ''.");
}

TEST_F(ActionChecks, TheWatchEndsAtTheFirstChangeAndOtherwiseAfterItsTime) {
    const UiWindow form{"Form", {el(UiRole::Button, "Send", kSend)}};
    // The window's title already differs at the first look after the click.
    click_first(form, form, UiWindow{"Done", {}});
    // The first look after the click saw the change: no waiting at all.
    EXPECT_TRUE(clock->sleeps().empty());

    click_first(form, form, form);
    std::chrono::milliseconds waited{0};
    // The sleeps add up over the whole test, but the first click added none, so the sum belongs to
    // the second click alone. The lower limit catches a watch that gives up early.
    for (auto s : clock->sleeps()) waited += s;
    // The whole check, its look before the click included, keeps to its 130 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(115));
    EXPECT_LE(waited, std::chrono::milliseconds(130));
}

// A screen sent as frames, as a shared Wayland screen is: a picture shows only what the last
// frame come carries, and frames come when the compositor redraws, at the times in `coming`
// (after the start, each drawing the changed square or not). Waiting for a frame moves the
// test's clock.
class FramedScreen final : public platform::ScreenCapture {
  public:
    struct Frame {
        std::chrono::milliseconds at;
        bool changed;
    };
    // The start time is read through the member clock_, which is declared first and so already
    // set; the parameter has been moved from by then.
    FramedScreen(std::shared_ptr<util::ManualClock> clock, std::vector<Frame> coming)
        : clock_(std::move(clock)), start_(clock_->now()), coming_(std::move(coming)) {}

    util::Result<std::vector<platform::MonitorInfo>> monitors() override {
        return std::vector{ruvo::testing::FakeScreen::monitor("MAIN", 800, 600)};
    }
    util::Result<platform::RgbaImage> capture(const platform::MonitorInfo& m) override {
        // Counted because the test allows one picture before the action and one for each frame
        // that comes; a stalled stream thus permits a single capture.
        ++captures;
        platform::RgbaImage img;
        img.width = m.size.width;
        img.height = m.size.height;
        img.pixels.assign(static_cast<std::size_t>(img.width) * img.height * 4, 90);
        if (shows_change_) {
            // x and y count from the corner of the captured area. Adding its position turns them
            // into screen coordinates, so the changed square stays at 0 to 9 on the screen even
            // when only a part of it is captured.
            for (int y = 0; y < img.height; ++y)
                for (int x = 0; x < img.width; ++x)
                    if (x + m.position.x < 10 && y + m.position.y < 10)
                        img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4] = 250;
        }
        return img;
    }
    // The count starts at 1, as if one frame had come before the action; a caller passes this
    // number on to wait for a newer one.
    std::optional<std::uint64_t> frames_seen() override { return frames_; }
    bool wait_for_frame_after(std::uint64_t seen, std::chrono::milliseconds wait) override {
        waited += wait;
        // A frame newer than the one the caller has seen ends the wait at once, without moving the
        // clock.
        if (frames_ > seen) return true;
        const auto until = clock_->now() + wait;
        // The clock jumps straight to the frame's time: with a frame at 450 ms and a wait of 2000
        // ms it stops at 450, the count goes from 1 to 2, and captures show that frame from then
        // on.
        if (next_ < coming_.size() && start_ + coming_[next_].at <= until) {
            clock_->set(start_ + coming_[next_].at);
            shows_change_ = coming_[next_].changed;
            ++next_;
            ++frames_;
            return true;
        }
        // Without a frame in time the whole wait passes on the clock, so a caller that watches a
        // deadline gets to it.
        clock_->set(until);
        return false;
    }

    int captures = 0;
    std::chrono::milliseconds waited{0};

  private:
    std::shared_ptr<util::ManualClock> clock_;
    util::TimePoint start_;
    std::vector<Frame> coming_;
    std::size_t next_ = 0;
    std::uint64_t frames_ = 1;
    bool shows_change_ = false;
};

TEST(ActionChecksOnFrames, TheScreenIsWatchedUntilAFrameDrawnAfterTheActionComes) {
    using std::chrono::milliseconds;
    struct Tool {
        const char* name;
        Json args;
        std::string changed;
        std::string unchanged;
        bool unchanged_did_not_take;
    };
    // On a screen sent as frames the lines speak of 2.0 s instead of 0.1 s. Keys without a visible
    // effect are again no failure, while typing and clicking are.
    const Tool tools[] = {
        {"type_text",
         {{"text", "abc"}},
         "After typing: the screen around the field changed (its text could not be read).",
         "After typing: nothing changed on screen around the field within 2.0 s; the text did "
         "not arrive.",
         true},
        {"click", Json::object(), "After the click: the screen around the point changed.",
         "After the click: no visible change around the point within 2.0 s; the click did not "
         "seem to take.",
         true},
        {"press_keys",
         {{"keys", "enter"}},
         "After the keys: the screen changed.",
         "After the keys: no visible change within 2.0 s.",
         false},
    };
    struct Stream {
        const char* what;
        std::vector<FramedScreen::Frame> coming;
        bool shows_change;
    };
    // The frame at 40 ms changes nothing, so the watch must go on past it to the one at 700 ms. A
    // frame at 2500 ms lies beyond the 2000 ms limit and must read the same as no frame at all.
    const Stream streams[] = {
        {"the compositor's frame comes late, past the look budget",
         {{milliseconds(450), true}},
         true},
        {"a redraw elsewhere comes first, the action's frame later",
         {{milliseconds(40), false}, {milliseconds(700), true}},
         true},
        {"the stream stalls: no frame at all", {}, false},
        {"the action's frame would come past the wait", {{milliseconds(2500), true}}, false},
    };
    for (const auto& tool : tools) {
        for (const auto& stream : streams) {
            SCOPED_TRACE(std::string(tool.name) + ": " + stream.what);
            // Everything is made anew for each pair of tool and stream, since a run moves the
            // clock and uses up the frames.
            auto clock = std::make_shared<util::ManualClock>();
            auto screen = std::make_shared<FramedScreen>(clock, stream.coming);
            auto input = std::make_shared<ruvo::testing::FakeInput>();
            // The pointer sits inside the square that changes, so a click there has the change
            // within the area it watches.
            input->cursor = {5, 5};
            ToolRegistry registry;
            // No accessibility is passed, which leaves the screen as the only evidence of what the
            // action did.
            register_input_tools(registry, input, screen, platform::Host{}, {.clock = clock});
            const auto started = clock->now();
            auto r = testing::run_tool(registry, tool.name, tool.args);
            ASSERT_TRUE(r) << r.error().message;
            const std::string line = check_line(r->text);
            if (stream.shows_change) {
                EXPECT_EQ(line, tool.changed);
                EXPECT_FALSE(r->did_not_take);
            } else {
                EXPECT_EQ(line, tool.unchanged);
                EXPECT_EQ(r->did_not_take, tool.unchanged_did_not_take);
            }
            // Bounded: never past the wait for frames after the action.
            EXPECT_LE(clock->now() - started, milliseconds(2000));
            // The screen is read before the action and then only when a frame has come.
            EXPECT_LE(screen->captures, 1 + static_cast<int>(stream.coming.size()));
        }
    }
}

}  // namespace
}  // namespace ruvo::tools
