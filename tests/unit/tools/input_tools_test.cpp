/*
 * Runs the mouse and keyboard tools by name through a registry, against a fake input device that
 * logs what it was told to do. Each test compares the tool's reply or error with the expected
 * text, and most also compare the log with an exact list of events. A tool call that opens an
 * input session ends its log with "close", so an empty log proves that the arguments were refused
 * before a session was opened. Tests that loop over cases build a new fake and register the tools
 * again, because the registered tools keep working on the fake they were given.
 */
#include "tools/desktop/input_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_desktop.hpp"
#include "tool_call.hpp"

namespace ruvo::tools {
namespace {

using testing::action_text;
using testing::check_line;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct InputTools : ::testing::Test {
    std::shared_ptr<ruvo::testing::FakeInput> input = std::make_shared<ruvo::testing::FakeInput>();
    ToolRegistry registry;
    // The body runs after both members are initialized, so the tools share the same fake that the
    // tests inspect. The null screen means there is no monitor to measure from, and points are
    // used as desktop points.
    InputTools() { register_input_tools(registry, input, nullptr, platform::Host{}); }

    util::Result<std::string> call(const std::string& name, const Json& args) {
        return testing::run_tool_text(registry, name, args);
    }
};

TEST(ParseKey, NamesAndSingleCharacters) {
    struct Case {
        const char* name;
        // Empty when the name must be refused.
        std::optional<std::string> key;
        // Tells a typed character from a named key, a difference that shows in the log as "char:a"
        // against "escape".
        bool character;
    };
    // Names match in any letter case and several spellings lead to one key, as with win, cmd, meta
    // and super. The é takes two bytes in UTF-8 but has to count as a single character, while "ab"
    // is two and is refused. Function keys are accepted by exact number, so f1 passes and f01 does
    // not.
    const Case cases[] = {
        {"ctrl", "control", false},
        {"Control", "control", false},
        {"ALT", "alt", false},
        {"shift", "shift", false},
        {"win", "super", false},
        {"cmd", "super", false},
        {"meta", "super", false},
        {"Super", "super", false},
        {"enter", "enter", false},
        {"return", "enter", false},
        {"tab", "tab", false},
        {"esc", "escape", false},
        {"escape", "escape", false},
        {"space", "space", false},
        {"backspace", "backspace", false},
        {"del", "delete", false},
        {"delete", "delete", false},
        {"up", "up", false},
        {"down", "down", false},
        {"left", "left", false},
        {"right", "right", false},
        {"home", "home", false},
        {"end", "end", false},
        {"pgup", "pageup", false},
        {"pageup", "pageup", false},
        {"pgdn", "pagedown", false},
        {"PageDown", "pagedown", false},
        {"f1", "f1", false},
        {"F12", "f12", false},
        // One character: the lower-cased character itself.
        {"A", "a", true},
        {"7", "7", true},
        {"é", "é", true},
        {"/", "/", true},
        // Not keys.
        {"", std::nullopt, false},
        {"f13", std::nullopt, false},
        {"f0", std::nullopt, false},
        {"f01", std::nullopt, false},
        {"insert", std::nullopt, false},
        {"capslock", std::nullopt, false},
        {"ab", std::nullopt, false},
        {"hyper", std::nullopt, false},
        {"enterr", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto key = parse_key(c.name);
        // For a refused name the character flag in the table has no meaning and is not compared.
        if (!c.key) {
            EXPECT_FALSE(key.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(key.has_value()) << c.name;
        EXPECT_EQ(key->name, *c.key) << c.name;
        EXPECT_EQ(key->is_character, c.character) << c.name;
    }
}

// The text is split at each +, blanks are trimmed and empty parts dropped. The last part left is
// the main key and those before it are held around it, so "ctrl+shift+escape" goes down in that
// order and comes up in the opposite one.
TEST_F(InputTools, PressKeysPressesModifiersInOrderAndReleasesInReverse) {
    struct Case {
        const char* keys;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"ctrl+shift+escape",
         {"down control", "down shift", "down escape", "up escape", "up shift", "up control",
          "close"}},
        {"Ctrl + C", {"down control", "down char:c", "up char:c", "up control", "close"}},
        {"ctrl+A", {"down control", "down char:a", "up char:a", "up control", "close"}},
        // The empty last part is dropped: Control becomes the main key.
        {"ctrl+", {"down control", "up control", "close"}},
        {"é", {"down char:é", "up char:é", "close"}},
        // Any key may serve as a modifier.
        {"a+b", {"down char:a", "down char:b", "up char:b", "up char:a", "close"}},
    };
    for (const auto& c : cases) {
        // A new fake keeps the events of the previous case out of the comparison. The registry is
        // emptied too, as its tools still point to the old fake, and registering comes last so
        // that it picks up the new one.
        input = std::make_shared<ruvo::testing::FakeInput>();
        registry = {};
        register_input_tools(registry, input, nullptr, platform::Host{});
        auto r = call("press_keys", {{"keys", c.keys}});
        ASSERT_TRUE(r.ok()) << c.keys << ": " << r.error().message;
        // The reply repeats the argument as it was written, so "Ctrl + C" keeps its capitals and
        // blanks even though the key pressed is a lower-case c.
        EXPECT_EQ(action_text(*r), std::string("Pressed ") + c.keys + ".");
        EXPECT_THAT(input->events(), ElementsAreArray(c.events)) << c.keys;
    }
}

TEST_F(InputTools, PressKeysRejectsBadNamesBeforePressingAnything) {
    struct Case {
        const char* keys;
        const char* error;
    };
    // The name in the error is trimmed but keeps its capitals, as ' Hyper ' shows. In
    // "ctrl+enterr" the modifier is valid, yet it must not go down, because the main key is
    // checked first as well.
    const Case cases[] = {
        {"+", "no keys given"},
        {"   ", "no keys given"},
        {" + + ", "no keys given"},
        {"hyper+c", "unknown modifier 'hyper'"},
        {"ctrl+ Hyper +c", "unknown modifier 'Hyper'"},
        {"ctrl+enterr", "unknown key 'enterr'"},
        // A bad modifier is reported even when the main key is bad too.
        {"hyper+enterr", "unknown modifier 'hyper'"},
    };
    for (const auto& c : cases) {
        auto r = call("press_keys", {{"keys", c.keys}});
        ASSERT_FALSE(r.ok()) << c.keys;
        EXPECT_EQ(r.error().message, c.error);
    }
    // Not even a "close" was logged, so all names are checked before a session is opened.
    EXPECT_THAT(input->events(), IsEmpty());
}

TEST_F(InputTools, PressKeysReleasesHeldKeysWhenAPressFails) {
    // The fake logs only presses that succeed, so the refused shift leaves no "down shift" and
    // needs no release.
    input->fail("down:shift", "blocked");
    auto r = call("press_keys", {{"keys", "ctrl+shift+x"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "key press failed: blocked");
    // Control went down and is let go when the session closes; x was never pressed.
    EXPECT_THAT(input->events(), ElementsAre("down control", "up control", "close"));
}

TEST_F(InputTools, PressKeysStillReleasesModifiersWhenTheMainKeyFails) {
    input->fail("down:escape", "rejected");
    auto r = call("press_keys", {{"keys", "ctrl+shift+esc"}});
    ASSERT_FALSE(r.ok());
    // A failure of the main key is worded as a click, while one of a modifier, as in the test
    // above, is worded as a press.
    EXPECT_EQ(r.error().message, "key click failed: rejected");
    // Both modifiers are still released in reverse order. Without that, control and shift would
    // stay held for whatever the user typed next.
    EXPECT_THAT(input->events(),
                ElementsAre("down control", "down shift", "up shift", "up control", "close"));
}

// A double click is two clicks within one session, so a single "close" follows them. Only a real
// boolean true asks for it: the string "yes" counts as false and gives one click.
TEST_F(InputTools, ClickChoosesTheButtonFromTheExactText) {
    struct Case {
        Json args;
        std::string text;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {Json::object(), "Clicked left.", {"click left", "close"}},
        {{{"double", true}}, "Clicked left (double).", {"click left", "click left", "close"}},
        {{{"button", "right"}}, "Clicked right.", {"click right", "close"}},
        {{{"button", "middle"}, {"double", true}},
         "Clicked middle (double).",
         {"click middle", "click middle", "close"}},
        // Only the exact lower-case words pick another button; the text is echoed as written.
        {{{"button", "Right"}}, "Clicked Right.", {"click left", "close"}},
        {{{"button", "thumb"}}, "Clicked thumb.", {"click left", "close"}},
        {{{"double", "yes"}}, "Clicked left.", {"click left", "close"}},
    };
    for (const auto& c : cases) {
        input = std::make_shared<ruvo::testing::FakeInput>();
        registry = {};
        register_input_tools(registry, input, nullptr, platform::Host{});
        auto r = call("click", c.args);
        ASSERT_TRUE(r.ok()) << c.args.dump();
        EXPECT_EQ(action_text(*r), c.text);
        EXPECT_THAT(input->events(), ElementsAreArray(c.events)) << c.args.dump();
    }
}

// Only the exact word "horizontal" selects that axis. Any other text scrolls vertically but is
// still repeated in the reply, so "sideways" with -4 gives "scroll -4,0".
TEST_F(InputTools, ScrollDirectionsAndTexts) {
    struct Case {
        Json args;
        std::string text;
        std::string event;  // vertical,horizontal notches; positive = down / right
    };
    const std::vector<Case> cases = {
        {{{"amount", 3}}, "Scrolled 3 (vertical).", "scroll 3,0"},
        {{{"amount", -2}, {"axis", "horizontal"}}, "Scrolled -2 (horizontal).", "scroll 0,-2"},
        {{{"amount", 1}, {"axis", "Horizontal"}}, "Scrolled 1 (Horizontal).", "scroll 1,0"},
        {{{"amount", -4}, {"axis", "sideways"}}, "Scrolled -4 (sideways).", "scroll -4,0"},
    };
    for (const auto& c : cases) {
        input = std::make_shared<ruvo::testing::FakeInput>();
        registry = {};
        register_input_tools(registry, input, nullptr, platform::Host{});
        auto r = call("scroll", c.args);
        ASSERT_TRUE(r.ok()) << c.args.dump();
        // The reply is compared whole here, whereas clicks, key presses and typing are compared
        // through action_text.
        EXPECT_EQ(*r, c.text);
        EXPECT_THAT(input->events(), ElementsAre(c.event, "close"));
    }
}

TEST_F(InputTools, PointerAndTypingTexts) {
    input->cursor = {12, -34};
    auto pos = call("get_cursor_position", Json::object());
    ASSERT_TRUE(pos.ok());
    EXPECT_EQ(*pos, "Cursor is at x=12, y=-34.");

    auto moved = call("move_mouse", {{"x", 100}, {"y", 200}});
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(*moved, "Moved mouse to (100, 200).");

    // Values beyond 32 bits wrap the way a plain 32-bit conversion does.
    auto wide = call("move_mouse", {{"x", 4294967396LL}, {"y", -1}});
    ASSERT_TRUE(wide.ok());
    // 4294967396 is 2^32 + 100, so keeping the low 32 bits leaves 100. The reply shows the
    // converted value, the same one the log below has.
    EXPECT_EQ(*wide, "Moved mouse to (100, -1).");

    std::string long_text;
    // The letters run through the alphabet, so a cut at the wrong place would change the text and
    // not just its length.
    for (int i = 0; i < 100; ++i) long_text += static_cast<char>('a' + i % 26);
    auto typed = call("type_text", {{"text", long_text}});
    ASSERT_TRUE(typed.ok());
    // Only the reply is cut to 40 characters. The log below shows that all 100 were typed.
    EXPECT_EQ(action_text(*typed), "Typed: " + long_text.substr(0, 40));

    auto unicode = call("type_text", {{"text", "Grüße 😀"}});
    ASSERT_TRUE(unicode.ok());
    EXPECT_EQ(action_text(*unicode), "Typed: Grüße 😀");

    // Each of the five calls opens and closes its own session. The first "close" stands alone
    // because reading the cursor logs nothing else.
    EXPECT_THAT(input->events(),
                ElementsAre("close", "move 100,200", "close", "move 100,-1", "close",
                            "type " + long_text, "close", "type Grüße 😀", "close"));
}

// The pointer's points are those of the picture the screen tools take of the first monitor,
// wherever that monitor sits on the desktop.
TEST(InputToolsOnScreen, PointerPointsAreThoseOfTheFirstMonitorsPicture) {
    using Screen = ruvo::testing::FakeScreen;
    // Moving adds the first monitor's origin and reading the cursor subtracts it. With that
    // monitor at 640,0 the point 10,20 becomes 650,20, and a pointer at 700,5 is read as 60,5.
    // With it at 0,480 the same pointer reads as y = 5 - 480 = -475: a pointer outside the picture
    // gets a negative value and is not clamped to the edge.
    struct Case {
        const char* name;
        util::Result<std::vector<platform::MonitorInfo>> monitors;
        const char* moved;   // the desktop point of move_mouse(10, 20)
        const char* cursor;  // get_cursor_position with the pointer at desktop 700,5
    };
    const Case cases[] = {
        {"primary right of a smaller monitor",
         std::vector{Screen::monitor("MAIN", 800, 600, 640, 0), Screen::monitor("SIDE", 640, 480)},
         "move 650,20", "Cursor is at x=60, y=5."},
        {"primary below another",
         std::vector{Screen::monitor("MAIN", 800, 600, 0, 480), Screen::monitor("TOP", 640, 480)},
         "move 10,500", "Cursor is at x=700, y=-475."},
        {"primary at the origin", std::vector{Screen::monitor("MAIN", 800, 600)}, "move 10,20",
         "Cursor is at x=700, y=5."},
        // Without monitors there is no picture to agree with: the desktop's own points.
        {"no monitors", std::vector<platform::MonitorInfo>{}, "move 10,20",
         "Cursor is at x=700, y=5."},
        {"monitors unreadable", util::Error("no display"), "move 10,20",
         "Cursor is at x=700, y=5."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = std::make_shared<ruvo::testing::FakeInput>();
        auto screen = std::make_shared<Screen>();
        screen->monitor_list = c.monitors;
        ToolRegistry registry;
        register_input_tools(registry, input, screen, platform::Host{});
        auto moved = testing::run_tool_text(registry, "move_mouse", {{"x", 10}, {"y", 20}});
        ASSERT_TRUE(moved.ok()) << moved.error().message;
        // The reply keeps the caller's own picture points, and only the event sent to the device
        // carries the shifted ones.
        EXPECT_EQ(*moved, "Moved mouse to (10, 20).");
        // Checked before the cursor is read, since that call would add a "close" of its own.
        EXPECT_THAT(input->events(), ElementsAre(c.moved, "close"));
        input->cursor = {700, 5};
        auto pos = testing::run_tool_text(registry, "get_cursor_position", Json::object());
        ASSERT_TRUE(pos.ok()) << pos.error().message;
        EXPECT_EQ(*pos, c.cursor);
    }
}

TEST_F(InputTools, FailuresCarryTheToolPrefixAndTheReason) {
    struct Case {
        // The step at which the fake gives up. "open" fails before any action, and the error still
        // starts with the words of the tool that was called, as its two rows show.
        const char* fail;
        const char* tool;
        Json args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"cursor", "get_cursor_position", Json::object(), "cursor location failed: gone"},
        {"open", "get_cursor_position", Json::object(), "cursor location failed: gone"},
        {"move", "move_mouse", {{"x", 1}, {"y", 2}}, "move failed: gone"},
        {"click", "click", Json::object(), "click failed: gone"},
        {"type", "type_text", {{"text", "x"}}, "type failed: gone"},
        {"scroll", "scroll", {{"amount", 1}}, "scroll failed: gone"},
        {"open", "press_keys", {{"keys", "enter"}}, "key press failed: gone"},
    };
    for (const auto& c : cases) {
        input = std::make_shared<ruvo::testing::FakeInput>();
        registry = {};
        register_input_tools(registry, input, nullptr, platform::Host{});
        // Set on the new fake after registering, which works because the tools share this object
        // and do not meet the failure until they are called.
        input->fail(c.fail, "gone");
        auto r = call(c.tool, c.args);
        ASSERT_FALSE(r.ok()) << c.tool;
        EXPECT_EQ(r.error().message, c.error);
    }
}

TEST_F(InputTools, RequiredArgumentsAreReadBeforeAnyInput) {
    // The valid x must not lead to a partial move, so both numbers are read before the device is
    // touched.
    auto r = call("move_mouse", {{"x", 1}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "missing integer argument 'y'");
    // A value of the wrong type is reported just like one that is absent: the number 5 is not
    // turned into text.
    auto t = call("type_text", {{"text", 5}});
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message, "missing string argument 'text'");
    EXPECT_THAT(input->events(), IsEmpty());
}

}  // namespace
}  // namespace ruvo::tools
