/*
 * Tests the tools that list a window's controls and then click or type into them by number. Fakes
 * stand in for the accessibility tree, the input device, the screen and the clock, so a scan's
 * retries take no real time and pointer or key actions can be compared as strings. Data flows from
 * a queued window through read_ui into a stored control list, which click_ui and type_into_ui look
 * up by index. A listing therefore has to come before an action, unless a test fills the list
 * itself. The later tests cover the choice between the pointer and the accessibility tree.
 */
#include "tools/desktop/ui_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_desktop.hpp"
#include "tool_call.hpp"

namespace ruvo::tools {
namespace {

using testing::action_text;
using testing::check_line;

using namespace std::chrono_literals;
using platform::UiElement;
using platform::UiRect;
using platform::UiRole;
using platform::UiWindow;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds an element that passes the listing's filters by default: enabled, on screen, with a valid
// rectangle and a shallow depth. A test then spoils just the property it is about. The rectangle
// is given as left, top, right, bottom.
UiElement el(UiRole role, std::string name, UiRect rect = {0, 0, 10, 10}, int depth = 1) {
    UiElement e;
    e.role = role;
    e.name = std::move(name);
    e.enabled = true;
    e.offscreen = false;
    e.rect = rect;
    e.depth = depth;
    return e;
}

UiWindow window(std::string title, std::vector<UiElement> elements) {
    // The other members of the window keep their defaults, so its rectangles count as screen
    // positions and its controls are worked with the pointer. The test of a window without a
    // screen position changes that flag afterwards.
    return UiWindow{std::move(title), std::move(elements)};
}

// The leading :: is needed because plain `testing` means the project's own helper namespace here.
struct UiTools : ::testing::Test {
    // The fakes are shared with the registered tools, so a test can change their answers or read
    // their logs after registration.
    std::shared_ptr<ruvo::testing::FakeAccessibility> a11y =
        std::make_shared<ruvo::testing::FakeAccessibility>();
    std::shared_ptr<ruvo::testing::FakeInput> input = std::make_shared<ruvo::testing::FakeInput>();
    std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>();
    ToolRegistry registry;
    UiTools() {
        // No screen is passed, so control positions stay plain desktop coordinates; the
        // two-monitor test registers its own tools to get the conversion.
        register_ui_tools(registry, {.accessibility = a11y, .input = input, .clock = clock});
    }

    util::Result<std::string> call(const std::string& name, const Json& args = Json::object()) {
        return testing::run_tool_text(registry, name, args);
    }
    // Replaces the whole queue of answers. One queued window is enough for repeated walks, as the
    // retry test shows by walking 31 times.
    void show(UiWindow w) { a11y->answers = {std::move(w)}; }
};

// Title and labels are trimmed, and controls and texts go into separate lists: "Saved." sits
// between the two controls in the tree but takes no number.
TEST_F(UiTools, ListsControlsAndTextsOfTheActiveWindow) {
    show(window("  Save changes  ",
                {el(UiRole::Button, "OK", {100, 200, 181, 231}), el(UiRole::Text, "Saved."),
                 el(UiRole::Edit, " File name ", {0, 0, 50, 20}, 3)}));
    auto r = call("read_ui");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(
        *r,
        "Active window: Save changes\n"
        "Interactive controls in the ACTIVE window (use click_ui / type_into_ui with the number):\n"
        "0: [Button] OK\n"
        "1: [TextBox] File name\n"
        "\n"
        "On-screen text / values (read results here — do NOT re-check with see_screen):\n"
        "• Saved.\n");
    // The tree is asked for 25 levels, the limit that also drops an element reported at depth 26
    // in the next test.
    EXPECT_THAT(a11y->depths_asked, ElementsAre(25));
}

// One element per rule. Dropped are disabled, off-screen, rectangle-less, inverted and too deep
// elements, as well as blank texts and roles that are neither control nor text. A zero-size
// rectangle is still accepted, since its right edge is not left of its left edge. Numbers are
// given after filtering, so they have no gaps.
TEST_F(UiTools, FilterKeepsEnabledVisibleControlsAndNamedTexts) {
    auto disabled = el(UiRole::Button, "Disabled");
    disabled.enabled = false;
    auto hidden_item = el(UiRole::MenuItem, "Hidden");
    hidden_item.offscreen = true;
    auto hidden_text = el(UiRole::Text, "Hidden text");
    hidden_text.offscreen = true;
    auto no_rect = el(UiRole::Button, "No rect");
    no_rect.rect.reset();
    show(window("W", {
                         disabled,
                         hidden_item,
                         hidden_text,
                         no_rect,
                         el(UiRole::Button, "Inverted", {10, 10, 5, 20}),
                         el(UiRole::Button, "Zero size", {7, 7, 7, 7}),
                         el(UiRole::Other, "Pane"),
                         el(UiRole::Text, "   "),
                         el(UiRole::Text, "Twice"),
                         el(UiRole::Document, "Body text"),
                         el(UiRole::Text, "Twice"),
                         el(UiRole::SplitButton, "Split"),
                         el(UiRole::CheckBox, "Check"),
                         el(UiRole::ComboBox, "Combo"),
                         el(UiRole::Hyperlink, "Link"),
                         el(UiRole::ListItem, "Item"),
                         el(UiRole::MenuItem, "Menu"),
                         el(UiRole::RadioButton, "Radio"),
                         el(UiRole::TabItem, "Tab"),
                         el(UiRole::Button, ""),
                         el(UiRole::Button, "Too deep", {0, 0, 1, 1}, 26),
                     }));
    auto r = call("read_ui");
    ASSERT_TRUE(r.ok());
    // Some roles share or change their printed name: a split button reads as Button, a hyperlink
    // as Link. The text "Twice" appears once, at its first position, although another text stands
    // between the two copies.
    EXPECT_EQ(
        *r,
        "Active window: W\n"
        "Interactive controls in the ACTIVE window (use click_ui / type_into_ui with the number):\n"
        "0: [Button] Zero size\n"
        "1: [Button] Split\n"
        "2: [CheckBox] Check\n"
        "3: [ComboBox] Combo\n"
        "4: [Link] Link\n"
        "5: [ListItem] Item\n"
        "6: [MenuItem] Menu\n"
        "7: [RadioButton] Radio\n"
        "8: [Tab] Tab\n"
        "9: [Button] (no label)\n"
        "\n"
        "On-screen text / values (read results here — do NOT re-check with see_screen):\n"
        "• Twice\n"
        "• Body text\n");

    // The empty label is stored as it is.
    auto c = call("click_ui", {{"index", 9}});
    // "(no label)" is wording of the listing alone; the click message shows the stored label, an
    // empty pair of quotes.
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(action_text(*c), "Clicked control #9 [Button] ''.");
}

// The limits are 100 characters for the title, 80 for a label, 120 for a text, 60 controls and 25
// texts. Each input is longer than its limit.
TEST_F(UiTools, CutsTitleLabelsAndTextsAndCapsTheLists) {
    std::vector<UiElement> many;
    for (int i = 0; i < 70; ++i) many.push_back(el(UiRole::Button, "b" + std::to_string(i)));
    for (int i = 0; i < 30; ++i) many.push_back(el(UiRole::Text, "t" + std::to_string(i)));
    // The long text and the long button go to the front, so that they survive the caps and shift
    // the others by one place.
    many.insert(many.begin(), el(UiRole::Text, std::string(130, 'x')));
    many.insert(many.begin(), el(UiRole::Button, std::string(85, 'L') + "ü"));
    show(window(std::string(120, 'T'), many));
    // Scans directly instead of through read_ui, so that the fields can be checked without parsing
    // the printed listing.
    auto scan = scan_foreground(*a11y, *clock, {});
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(scan->title, std::string(100, 'T'));
    ASSERT_EQ(scan->controls.size(), 60u);
    EXPECT_EQ(scan->controls[0].label, std::string(80, 'L'));
    // Index 0 is the long label and index 1 is b0, so the 60th and last control kept is b58. In
    // the same way the 25th text is t23.
    EXPECT_EQ(scan->controls[59].label, "b58");
    ASSERT_EQ(scan->texts.size(), 25u);
    EXPECT_EQ(scan->texts[0], std::string(120, 'x'));
    EXPECT_EQ(scan->texts[24], "t23");
}

// A centre is the sum of both edges divided by two, rounded toward zero. For A, x is (-10 + -3) /
// 2 = -6 and y is (-7 + 0) / 2 = -3; for B they are 5 / 2 = 2 and 9 / 2 = 4. Adding half the width
// to the left edge would give -7 for A's x instead.
TEST_F(UiTools, CentresUseIntegerDivisionAndBlankTitlesReadUntitled) {
    show(window(
        "   ", {el(UiRole::Button, "A", {-10, -7, -3, 0}), el(UiRole::Button, "B", {1, 2, 4, 7})}));
    auto scan = scan_foreground(*a11y, *clock, {});
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(scan->title, "(untitled)");
    EXPECT_EQ(scan->controls[0].x, -6);
    EXPECT_EQ(scan->controls[0].y, -3);
    EXPECT_EQ(scan->controls[1].x, 2);
    EXPECT_EQ(scan->controls[1].y, 4);
}

// A button without a rectangle cannot be listed, but it counts as found content. The scan
// therefore succeeds with a hint to use the picture, where a window holding nothing but a pane
// ends in an error.
TEST_F(UiTools, CollectedButUnplaceableElementsGiveTheNoControlsText) {
    auto b = el(UiRole::Button, "Ghost");
    b.rect.reset();
    show(window("Canvas", {b}));
    auto r = call("read_ui");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(
        *r,
        "Active window: Canvas\n"
        "No accessible controls found (it may be custom-drawn — fall back to see_screen, then "
        "move_mouse + click).");
}

// A window with neither controls nor texts may still be loading, so it is walked again before the
// scan gives up.
TEST_F(UiTools, ScanRetriesEvery100MsAndGivesUpAfter3Seconds) {
    show(window("Loading", {el(UiRole::Other, "pane")}));
    auto r = call("read_ui");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "scan failed: no controls or texts found");
    EXPECT_EQ(a11y->calls, 31);  // the first walk and one every 100 ms up to 3,000 ms
    EXPECT_EQ(clock->total_slept(), 3000ms);
    for (auto s : clock->sleeps()) EXPECT_EQ(s, 100ms);
}

TEST_F(UiTools, ScanSucceedsOnceTheWindowHasContent) {
    // Two empty windows cost two pauses of 100 ms, and the third walk ends the scan at once. The
    // title comes from that last walk, not from the first.
    a11y->answers = {window("Loading", {}), window("Loading", {}),
                     window("Ready", {el(UiRole::Button, "Go")})};
    auto r = call("read_ui");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(a11y->calls, 3);
    EXPECT_EQ(clock->total_slept(), 200ms);
    EXPECT_THAT(*r, ::testing::StartsWith("Active window: Ready\n"));
}

// Having no window at all is different from an empty one: the error is returned without a retry,
// and the numbers of the previous listing remain usable.
TEST_F(UiTools, WindowErrorsPassThroughAndKeepTheOldList) {
    show(window("One", {el(UiRole::Button, "A"), el(UiRole::Button, "B", {20, 20, 40, 40})}));
    ASSERT_TRUE(call("read_ui").ok());

    a11y->answers = {util::Error("no foreground window")};
    auto r = call("read_ui");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "no foreground window");
    EXPECT_TRUE(clock->sleeps().empty());

    auto c = call("click_ui", {{"index", 1}});
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(action_text(*c), "Clicked control #1 [Button] 'B'.");
    // B spans 20 to 40 both ways, so its centre is 30,30. "close" marks the end of the input
    // session that the call opened.
    EXPECT_THAT(input->events(), ElementsAre("move 30,30", "click left", "close"));
}

// An index is valid from 0 up to one less than the number of controls last listed. The error names
// that number, which is 0 before any listing.
TEST_F(UiTools, ClickUiChecksTheIndexAgainstTheLastListing) {
    const std::string tail =
        " controls). The screen has probably CHANGED since — call read_ui again NOW and use a "
        "number from the fresh list.";
    auto before = call("click_ui", {{"index", 0}});
    ASSERT_FALSE(before.ok());
    EXPECT_EQ(before.error().message, "no control #0 (the last read_ui listed 0" + tail);

    std::vector<UiElement> five;
    for (int i = 0; i < 5; ++i)
        five.push_back(
            el(UiRole::Button, std::string(1, char('A' + i)), {i * 10, 0, i * 10 + 10, 10}));
    show(window("Five", five));
    ASSERT_TRUE(call("read_ui").ok());

    // One past the end, a negative number, and 2 to the power of 32. The last would turn into 0 if
    // it were narrowed to 32 bits, and would then click control A.
    for (std::int64_t bad : {5LL, -1LL, 4294967296LL}) {
        auto r = call("click_ui", {{"index", bad}});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message,
                  "no control #" + std::to_string(bad) + " (the last read_ui listed 5" + tail);
    }
    // The check comes before any input, so a bad number does not even open and close a session.
    EXPECT_THAT(input->events(), IsEmpty());

    auto last = call("click_ui", {{"index", 4}, {"double", true}});
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(action_text(*last), "Clicked control #4 [Button] 'E'.");
    // E spans 40 to 50 across and 0 to 10 down. A double click is one move and two clicks within
    // one session.
    EXPECT_THAT(input->events(), ElementsAre("move 45,5", "click left", "click left", "close"));

    // A fresh scan replaces the list whole, also with fewer controls.
    show(window("One", {el(UiRole::Button, "Only")}));
    ASSERT_TRUE(call("read_ui").ok());
    auto gone = call("click_ui", {{"index", 1}});
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().message, "no control #1 (the last read_ui listed 1" + tail);
}

// The controls are kept as points of the screen tools' picture and clicked where they are on
// the desktop, with the first monitor to the right of another one.
TEST_F(UiTools, ControlsAreKeptInThePictureOfTheFirstMonitorAndClickedOnTheDesktop) {
    auto screen = std::make_shared<ruvo::testing::FakeScreen>();
    // MAIN is first in the list and is 800 by 600 at 640,0; SIDE fills the 640 columns to its
    // left.
    screen->monitor_list = std::vector{ruvo::testing::FakeScreen::monitor("MAIN", 800, 600, 640, 0),
                                       ruvo::testing::FakeScreen::monitor("SIDE", 640, 480)};
    // Passing the list in lets the test look at the stored points that the tools otherwise keep to
    // themselves.
    auto controls = std::make_shared<UiControlList>();
    ToolRegistry reg;
    register_ui_tools(reg, {.accessibility = a11y,
                            .input = input,
                            .clock = clock,
                            .controls = controls,
                            .screen = screen});
    show(window("Two screens", {el(UiRole::Button, "Here", {700, 100, 720, 120}),
                                el(UiRole::Button, "On the side", {100, 50, 140, 70})}));
    ASSERT_TRUE(testing::run_tool_text(reg, "read_ui", Json::object(), CallEnv{}).ok());
    std::size_t length = 0;
    auto here = controls->at(0, &length);
    auto side = controls->at(1, &length);
    ASSERT_TRUE(here && side);
    // The centre 710,110 minus the first monitor's origin 640,0 gives 70,110.
    EXPECT_EQ(std::make_pair(here->x, here->y), std::make_pair(70, 110));
    // The same subtraction takes 120,60 to -520,60. A negative point is kept, as it lies on the
    // other monitor and is still reachable.
    EXPECT_EQ(std::make_pair(side->x, side->y), std::make_pair(-520, 60));

    ASSERT_TRUE(testing::run_tool_text(reg, "click_ui", {{"index", 0}}, CallEnv{}).ok());
    ASSERT_TRUE(
        testing::run_tool_text(reg, "type_into_ui", {{"index", 1}, {"text", "x"}}, CallEnv{}).ok());
    // The origin is added back before the pointer moves: 70 + 640 = 710 and -520 + 640 = 120.
    // Without that step both clicks would land 640 pixels too far left.
    EXPECT_THAT(input->events(), ElementsAre("move 710,110", "click left", "close", "move 120,60",
                                             "click left", "type x", "close"));
}

// The pause gives the clicked field time to take the focus before the keystrokes arrive.
TEST_F(UiTools, TypeIntoUiClicksPausesThenTypes) {
    show(window("Form", {el(UiRole::Edit, "Name", {0, 0, 200, 30})}));
    ASSERT_TRUE(call("read_ui").ok());
    std::string text(100, 'q');
    // The three characters take five bytes in UTF-8, so a cut counted in bytes would differ from
    // one counted in characters.
    text.replace(0, 3, "été");
    auto r = call("type_into_ui", {{"index", 0}, {"text", text}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(action_text(*r),
              "Typed into control #0 [TextBox] 'Name': été" + std::string(37, 'q'));
    EXPECT_THAT(input->events(), ElementsAre("move 100,15", "click left", "type " + text, "close"));
    EXPECT_THAT(clock->sleeps(), ElementsAre(120ms));
}

// The same failing click is reported as "click" by click_ui but as "focus click" by type_into_ui,
// where it is just the preparation. A session that cannot be opened is reported under the first
// step, the move.
TEST_F(UiTools, InputFailuresNameTheStep) {
    show(window("Form", {el(UiRole::Edit, "Name")}));
    ASSERT_TRUE(call("read_ui").ok());
    struct Case {
        const char* fail;
        const char* tool;
        const char* error;
    };
    const Case cases[] = {
        {"move", "click_ui", "move failed: denied"},
        {"click", "click_ui", "click failed: denied"},
        {"open", "click_ui", "move failed: denied"},
        {"move", "type_into_ui", "move failed: denied"},
        {"click", "type_into_ui", "focus click failed: denied"},
        {"type", "type_into_ui", "type failed: denied"},
    };
    for (const auto& c : cases) {
        auto fresh = std::make_shared<ruvo::testing::FakeInput>();
        fresh->fail(c.fail, "denied");
        input = fresh;
        ToolRegistry reg;
        auto controls = std::make_shared<UiControlList>();
        // The control has no handle into the tree, so there is no second way to act on it and the
        // input error is returned on its own.
        controls->replace({UiControl{"TextBox", "Name", 5, 5}});
        register_ui_tools(
            reg, {.accessibility = a11y, .input = fresh, .clock = clock, .controls = controls});
        // Both tools get the same arguments; click_ui is not disturbed by the extra text.
        auto r = testing::run_tool_text(reg, c.tool, {{"index", 0}, {"text", "x"}}, CallEnv{});
        ASSERT_FALSE(r.ok()) << c.tool << " " << c.fail;
        EXPECT_EQ(r.error().message, c.error);
    }
}

// Nothing has been listed, so index 0 is invalid as well; the missing text is reported first.
TEST_F(UiTools, TypeIntoUiNeedsItsText) {
    auto r = call("type_into_ui", {{"index", 0}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "missing string argument 'text'");
}

// Adds the handle by which the accessibility tree can act on an element directly, without a
// position.
UiElement handled(UiElement e, std::string handle) {
    e.handle = std::move(handle);
    return e;
}

// A Wayland window: its rectangles are its own, so its controls are pressed and filled
// through the tree, and the pointer and keyboard are never used.
TEST_F(UiTools, AWindowWithoutAPlaceOnTheScreenIsOperatedThroughTheTreeOnly) {
    UiWindow w =
        window("Dialog", {handled(el(UiRole::Button, "OK", {10, 10, 50, 30}), "app/ok"),
                          handled(el(UiRole::Edit, "Name", {10, 40, 90, 60}), "app/name")});
    // With this flag off, the rectangles say nothing about where the window is on the desktop, so
    // a pointer move computed from them would hit the wrong place.
    w.screen_coordinates = false;
    show(w);
    ASSERT_TRUE(call("read_ui").ok());
    auto clicked = call("click_ui", {{"index", 0}, {"double", true}});
    ASSERT_TRUE(clicked.ok()) << clicked.error().message;
    EXPECT_EQ(action_text(*clicked), "Clicked control #0 [Button] 'OK'.");
    auto typed = call("type_into_ui", {{"index", 1}, {"text", "Ada"}});
    ASSERT_TRUE(typed.ok()) << typed.error().message;
    EXPECT_EQ(action_text(*typed), "Typed into control #1 [TextBox] 'Name': Ada");
    // A double click becomes two presses, and the text is inserted in one piece instead of being
    // typed.
    EXPECT_THAT(a11y->acted, ElementsAre("press app/ok", "press app/ok", "insert app/name: Ada"));
    EXPECT_THAT(input->events(), IsEmpty());
    // No pause for a focusing click: there was none.
    EXPECT_THAT(clock->sleeps(), ::testing::Not(::testing::Contains(120ms)));

    // A refusal is final here: the pointer is not tried as a substitute, and the tree's own reason
    // follows the name of the failed step.
    a11y->refuse["press"] = "the control offers no action to press it by";
    auto refused = call("click_ui", {{"index", 0}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "click failed: the control offers no action to press it by");
    a11y->refuse["insert"] = "the control takes no text (it is not editable)";
    auto not_taken = call("type_into_ui", {{"index", 1}, {"text", "x"}});
    ASSERT_FALSE(not_taken.ok());
    EXPECT_EQ(not_taken.error().message,
              "type failed: the control takes no text (it is not editable)");
    EXPECT_THAT(input->events(), IsEmpty());
}

// On the screen, the pointer goes first; the tree is tried only where the pointer could not
// reach the control before anything was typed, and a failure of both says both reasons.
TEST_F(UiTools, ThePointerPathFallsBackToTheTreeOnlyWhereItCouldNotReach) {
    struct Case {
        const char* tool;
        const char* input_fails;   // nullptr: the pointer path works
        const char* tree_refuses;  // nullptr: the tree acts
        const char* error;         // nullptr: success
        // What the tree really did. A refused action leaves no entry, so this is empty both when
        // the tree was not asked and when it declined.
        std::vector<std::string> acted;
    };
    const Case cases[] = {
        {"click_ui", nullptr, nullptr, nullptr, {}},
        {"click_ui", "move", nullptr, nullptr, {"press app/name"}},
        {"click_ui", "click", nullptr, nullptr, {"press app/name"}},
        {"click_ui",
         "move",
         "press",
         "move failed: no X11 here (acting through the accessibility tree failed too: refused)",
         {}},
        {"type_into_ui", nullptr, nullptr, nullptr, {}},
        {"type_into_ui", "move", nullptr, nullptr, {"insert app/name: x"}},
        {"type_into_ui", "click", nullptr, nullptr, {"insert app/name: x"}},
        {"type_into_ui",
         "click",
         "insert",
         "focus click failed: no X11 here (acting through the accessibility tree failed too: "
         "refused)",
         {}},
        // Keystrokes may have arrived before typing failed: the text is not put in again.
        {"type_into_ui", "type", nullptr, "type failed: no X11 here", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + (c.input_fails ? c.input_fails : "-") + " " +
                     (c.tree_refuses ? c.tree_refuses : "-"));
        // New fakes per case, because set failures and logged actions would otherwise carry over
        // into the next one.
        auto fresh_input = std::make_shared<ruvo::testing::FakeInput>();
        if (c.input_fails) fresh_input->fail(c.input_fails, "no X11 here");
        auto fresh_tree = std::make_shared<ruvo::testing::FakeAccessibility>();
        if (c.tree_refuses) fresh_tree->refuse[c.tree_refuses] = "refused";
        auto controls = std::make_shared<UiControlList>();
        // This control has both a position on the screen and a handle, so either way of acting is
        // open and the case decides which one is used.
        controls->replace({UiControl{"TextBox", "Name", 5, 5, true, "app/name"}});
        ToolRegistry reg;
        register_ui_tools(reg, {.accessibility = fresh_tree,
                                .input = fresh_input,
                                .clock = clock,
                                .controls = controls});
        auto r = testing::run_tool_text(reg, c.tool, {{"index", 0}, {"text", "x"}}, CallEnv{});
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error().message;
        }
        // Checked after failures too: when typing itself fails, an empty log shows that the text
        // was not inserted a second time through the tree.
        EXPECT_EQ(fresh_tree->acted, c.acted);
    }
}

}  // namespace
}  // namespace ruvo::tools
