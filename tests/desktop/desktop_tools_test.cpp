// The screen, input and accessibility tools against a real X display, a real AT-SPI bus and
// a small GTK window as the peer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "desktop_support.hpp"
#include "platform/atspi/atspi_accessibility.hpp"
#include "platform/x11/x11_input_synth.hpp"
#include "platform/x11/x11_screen_capture.hpp"
#include "ruvo_process.hpp"
#include "test_support.hpp"
#include "tool_call.hpp"
#include "tools/desktop/input_tools.hpp"
#include "tools/desktop/screen_tools.hpp"
#include "tools/desktop/ui_tools.hpp"

// Last: Xlib defines macros (None, Bool) that clash with names in the test framework.
// clang-format off
#include "desktop_toolset.hpp"
#include <X11/Xlib.h>
// clang-format on

namespace ruvo::tools {
namespace {

using ruvo::testing::action_text;
using ruvo::testing::check_line;
using ruvo::testing::eventually;
using ruvo::testing::read_text;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the GTK peer until the test ends.
class Peer {
  public:
    explicit Peer(const std::filesystem::path& dir) : dir_(dir) {
        pid_ = fork();
        // The child turns into the Python peer; execl returns only when it fails.
        if (pid_ == 0) {
            execl("/usr/bin/python3", "python3", RUVO_UI_PEER, dir.c_str(),
                  static_cast<char*>(nullptr));
            // _exit skips the exit handlers and the buffered output that the child copied from the
            // test process.
            _exit(127);
        }
    }
    ~Peer() {
        // After a failed fork pid_ is -1, and kill(-1) would signal every process this user may
        // signal. The wait reaps the peer, so it is gone before the next test begins.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // A file the peer has not written yet reads as empty, which lets the tests poll for it. A
    // missing file and an empty one look the same to the caller.
    std::string file(const std::string& name) const {
        std::error_code ec;
        if (!std::filesystem::exists(dir_ / name, ec)) return {};
        return read_text(dir_ / name);
    }

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

// Registers the screen, input and accessibility tools on the same objects that the tests also
// query directly, so a tool's answer and a direct look concern one display.
struct DesktopTools : ruvo::testing::DesktopToolset {
    DesktopTools() {
        register_screen_tools(registry, {.screen = screen, .data_dir = dir.path(), .vision = {}});
        register_input_tools(registry, input, screen, platform::Host{},
                             {.accessibility = a11y, .clock = util::system_clock()});
        register_ui_tools(registry, {.accessibility = a11y,
                                     .input = input,
                                     .clock = util::system_clock(),
                                     .screen = screen});
    }
    // The listing's number of the first line containing `what`, or -1.
    static int number_of(const std::string& listing, const std::string& what) {
        // In "3: [Button] Press me" group 1 is 3, and the search runs over the whole match, so
        // `what` may name the role as well as the label. The dot stops at a line end: a `what`
        // that contains a line feed is never found.
        std::regex line_re(R"((\d+): \[[A-Za-z]+\] (.*))");
        for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line_re);
             it != std::sregex_iterator(); ++it) {
            if ((*it)[0].str().find(what) != std::string::npos) return std::stoi((*it)[1].str());
        }
        return -1;
    }
};

TEST_F(DesktopTools, CaptureScreenSavesThePngOfTheFirstMonitor) {
    auto monitors = screen->monitors();
    ASSERT_TRUE(monitors.ok()) << monitors.error().message;
    ASSERT_FALSE(monitors->empty());
    EXPECT_EQ(monitors->front().size.width, 1280);
    EXPECT_EQ(monitors->front().size.height, 800);

    auto r = call("capture_screen");
    ASSERT_TRUE(r.ok()) << r.error().message;
    std::smatch m;
    // regex_match has to cover the whole reply, and its one group is the absolute path of the
    // saved file.
    ASSERT_TRUE(
        std::regex_match(*r, m, std::regex(R"(Captured screen \(1280x800\) to (/.*\.png))")))
        << *r;
    // A separate program reads the file, so the format and size do not rest on the tool's own
    // word. Its error output is merged in and would show up in the failed comparison.
    auto identified =
        ruvo::testing::command_output("identify -format '%m %w %h' '" + m[1].str() + "' 2>&1");
    EXPECT_EQ(identified, "PNG 1280 800");
}

// The corners are the extreme pixels: columns run from 0 to 1279 and rows from 0 to 799, so an
// offset or scaling error of one pixel shows there.
TEST_F(DesktopTools, PointerGoesWhereAskedAsTheServerSeesIt) {
    struct Point {
        int x, y;
    };
    // The four corners of the 1280x800 screen and a point inside it.
    const Point points[] = {{321, 234}, {0, 0}, {1279, 0}, {0, 799}, {1279, 799}};
    for (const auto& p : points) {
        const std::string at = std::to_string(p.x) + ", " + std::to_string(p.y);
        SCOPED_TRACE(at);
        auto moved = call("move_mouse", {{"x", p.x}, {"y", p.y}});
        ASSERT_TRUE(moved.ok()) << moved.error().message;
        EXPECT_EQ(*moved, "Moved mouse to (" + at + ").");
        auto pos = call("get_cursor_position");
        ASSERT_TRUE(pos.ok()) << pos.error().message;
        EXPECT_EQ(*pos,
                  "Cursor is at x=" + std::to_string(p.x) + ", y=" + std::to_string(p.y) + ".");
        // An outside reader of the pointer agrees: "x:321 y:234 screen:0 window:...".
        const std::string seen = ruvo::testing::command_output("xdotool getmouselocation");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(seen, m, std::regex(R"(x:(-?\d+) y:(-?\d+))"))) << seen;
        EXPECT_EQ(std::stoi(m[1]), p.x) << seen;
        EXPECT_EQ(std::stoi(m[2]), p.y) << seen;
    }
}

// One peer window serves the whole test and the steps build on each other: a click, typing into
// the entry, then keys that go to whatever has the focus. The peer writes what it received to
// files, which confirms each tool's report from the receiving side.
TEST_F(DesktopTools, ReadsClicksAndTypesIntoARealGtkWindow) {
    ruvo::testing::TempDir peer_dir;
    Peer peer(peer_dir.path());
    ASSERT_TRUE(
        eventually([&] { return !peer.file("ready.txt").empty(); }, std::chrono::seconds(20)))
        << "the GTK peer never got the focus";

    std::string listing;
    ASSERT_TRUE(eventually(
        [&] {
            auto r = call("read_ui");
            // A failed call counts as "not yet" and leaves the last good listing in place for the
            // failure message.
            if (!r) return false;
            listing = *r;
            return listing.find("Press me") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << listing;
    EXPECT_THAT(listing, ::testing::StartsWith("Active window: Peer Form\n"));
    // The bracket before and the line feed after tie this to a complete label, not to a part of a
    // longer one.
    EXPECT_THAT(listing, ::testing::HasSubstr("] Press me\n"));
    EXPECT_THAT(listing, ::testing::HasSubstr("[TextBox]"));
    EXPECT_THAT(listing, ::testing::HasSubstr("• Ready\n"));
    EXPECT_THAT(listing, ::testing::Not(::testing::HasSubstr("Not now")));  // disabled

    int button = number_of(listing, "[Button] Press me");
    ASSERT_GE(button, 0) << listing;
    auto clicked = call("click_ui", {{"index", button}});
    ASSERT_TRUE(clicked.ok()) << clicked.error().message;
    EXPECT_EQ(action_text(*clicked),
              "Clicked control #" + std::to_string(button) + " [Button] 'Press me'.");
    // The button takes the focus as it is pressed: a change the check sees.
    EXPECT_EQ(check_line(*clicked), "After the click: the control has the focus now.");
    // The peer handles the click in its own process and time, so its file is polled, not read
    // once.
    EXPECT_TRUE(eventually([&] { return peer.file("clicked.txt") == "1"; }))
        << peer.file("clicked.txt");

    // Looked up in the listing read before the click; read_ui is not called again in between.
    int entry = number_of(listing, "[TextBox]");
    ASSERT_GE(entry, 0) << listing;
    // Characters of one, two and three UTF-8 bytes: '4' takes one, 'ü' two and '€' three.
    const std::string text = "Grüße, Ωmega € 42";
    auto typed = call("type_into_ui", {{"index", entry}, {"text", text}});
    ASSERT_TRUE(typed.ok()) << typed.error().message;
    EXPECT_EQ(check_line(*typed), "After typing: the field now holds '" + text + "'.");
    EXPECT_TRUE(eventually([&] { return peer.file("entry.txt") == text; }))
        << peer.file("entry.txt");

    // Keys reach the focused entry: select everything, then replace it; each read back.
    ASSERT_TRUE(call("press_keys", {{"keys", "ctrl+a"}}).ok());
    auto replaced = call("type_text", {{"text", "ok"}});
    ASSERT_TRUE(replaced.ok()) << replaced.error().message;
    // Exactly 'ok' shows that the selection was replaced: had ctrl+a not reached the entry, some
    // of the old text would still be there.
    EXPECT_EQ(check_line(*replaced), "After typing: the field now holds 'ok'.");
    EXPECT_TRUE(eventually([&] { return peer.file("entry.txt") == "ok"; }))
        << peer.file("entry.txt");
    auto erased = call("press_keys", {{"keys", "backspace"}});
    ASSERT_TRUE(erased.ok()) << erased.error().message;
    EXPECT_EQ(check_line(*erased), "After the keys: it now holds 'o'.");
    EXPECT_TRUE(eventually([&] { return peer.file("entry.txt") == "o"; }))
        << peer.file("entry.txt");

    // The focus is followed as it moves: Tab to the button, Shift+Tab back to the entry.
    auto focused_role = [&]() -> std::optional<platform::UiRole> {
        // A failed query and a screen without a focused element both give nullopt. It equals no
        // role, so the polls below simply try again.
        auto focused = a11y->focused_element();
        if (!focused || !focused->has_value()) return std::nullopt;
        return (*focused)->role;
    };
    // The starting point for the moves below: typing has left the focus in the entry, which the
    // listing calls [TextBox] and the accessibility layer calls Edit.
    EXPECT_EQ(focused_role(), platform::UiRole::Edit);
    ASSERT_TRUE(call("press_keys", {{"keys", "tab"}}).ok());
    EXPECT_TRUE(eventually([&] { return focused_role() == platform::UiRole::Button; }));
    auto button_rect = a11y->focused_element();
    // Checked from the outside in, as each part may be absent: the result, the element, then its
    // rectangle. The lines below dereference all three.
    ASSERT_TRUE(button_rect.ok() && button_rect->has_value() && (*button_rect)->rect);
    EXPECT_EQ((*button_rect)->name, "Press me");
    EXPECT_GT((*button_rect)->rect->right, (*button_rect)->rect->left);
    ASSERT_TRUE(call("press_keys", {{"keys", "shift+tab"}}).ok());
    EXPECT_TRUE(eventually([&] { return focused_role() == platform::UiRole::Edit; }));
}

TEST_F(DesktopTools, AButtonThatGreyedItselfOutSaysTheNextClickDidNotTake) {
    ruvo::testing::TempDir peer_dir;
    Peer peer(peer_dir.path());
    ASSERT_TRUE(
        eventually([&] { return !peer.file("ready.txt").empty(); }, std::chrono::seconds(20)))
        << "the GTK peer never got the focus";
    std::string listing;
    ASSERT_TRUE(eventually(
        [&] {
            auto r = call("read_ui");
            // The error text takes the listing's place, so a timeout shows why read_ui failed.
            listing = r ? *r : r.error().message;
            return listing.find("Send once") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << listing;
    const int once = number_of(listing, "[Button] Send once");
    ASSERT_GE(once, 0) << listing;

    auto first = call("click_ui", {{"index", once}});
    ASSERT_TRUE(first.ok()) << first.error().message;
    // Only the start is compared; what follows "disabled" in the line is left open.
    EXPECT_THAT(check_line(*first), StartsWith("After the click: it is now disabled")) << *first;
    EXPECT_TRUE(eventually([&] { return peer.file("sent.txt") == "1"; }));

    // The listing is now stale: the button is still at that number, but greyed out.
    auto again = call("click_ui", {{"index", once}});
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(check_line(*again),
              "After the click: nothing changed; the control is disabled (greyed out), so the "
              "click did not take.");
    // The first click already left 1 here, so this asks that nothing was added, not that a new
    // value arrives.
    EXPECT_EQ(peer.file("sent.txt"), "1");
}

TEST_F(DesktopTools, AClickOnTheEmptyDesktopReportsNoChange) {
    // Nothing is shown at all: the root window of the virtual screen.
    ASSERT_TRUE(call("move_mouse", {{"x", 1200}, {"y", 760}}).ok());
    auto clicked = call("click");
    ASSERT_TRUE(clicked.ok()) << clicked.error().message;
    // The whole reply is compared, the action line and the check line together, so a change in the
    // wording of either fails here.
    EXPECT_EQ(*clicked,
              "Clicked left.\nAfter the click: no visible change around the point within 0.1 s; "
              "the click did not seem to take.");
}

// read_ui until the listing shows `what` (the dialog may still be building its tree).
std::string listing_with(DesktopTools& t, const std::string& what) {
    // Declared outside the lambda so that the last reply survives a timeout: the caller's
    // assertions then fail with that text, be it a listing or an error message.
    std::string listing;
    eventually(
        [&] {
            auto r = t.call("read_ui");
            listing = r ? *r : r.error().message;
            // The test of `r` keeps an error message that happens to contain `what` from passing
            // as a listing.
            return r && listing.find(what) != std::string::npos;
        },
        std::chrono::seconds(20));
    return listing;
}

// Each answer needs a dialog of its own, because the click closes it. Zenity reports the choice as
// its exit code, 0 for Yes and 1 for No, so the result is confirmed outside the accessibility
// tree.
TEST_F(DesktopTools, ZenityQuestionIsReadAndAnsweredByItsButtons) {
    struct Case {
        std::string button;
        int exit_code;
    };
    const Case cases[] = {{"Yes", 0}, {"No", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        ruvo::testing::Zenity zenity({"--question", "--text=Saved."}, dir.path());
        // The focus has to come first: read_ui describes the active window, and the listing below
        // must begin with this dialog.
        ASSERT_TRUE(zenity.focus()) << "the zenity dialog never appeared: " << zenity.err();

        // The line feed makes the wait last until a button with exactly this label is listed.
        const std::string listing = listing_with(*this, "[Button] " + c.button + "\n");
        EXPECT_THAT(listing, ::testing::StartsWith("Active window: Question\n"));
        EXPECT_THAT(listing, ::testing::HasSubstr("] Yes\n"));
        EXPECT_THAT(listing, ::testing::HasSubstr("] No\n"));
        EXPECT_THAT(listing, ::testing::HasSubstr("\n• Saved.\n"));

        // No line feed here, unlike in the wait above: number_of matches within one line and would
        // return -1.
        const int index = number_of(listing, "[Button] " + c.button);
        ASSERT_GE(index, 0) << listing;
        auto clicked = call("click_ui", {{"index", index}});
        ASSERT_TRUE(clicked.ok()) << clicked.error().message;
        // The button is gone together with its dialog, so the check reports on the window instead
        // of the control. With index 3 the first line reads "Clicked control #3 [Button] 'Yes'."
        EXPECT_EQ(*clicked, "Clicked control #" + std::to_string(index) + " [Button] '" + c.button +
                                "'.\nAfter the click: the window 'Question' closed or "
                                "left the front.");
        // wait_exit gives an optional, and an empty one equals neither 0 nor 1, so a dialog
        // without an exit code fails both cases.
        EXPECT_EQ(zenity.wait_exit(), c.exit_code) << zenity.err();
    }
}

// Follows each text from the tool to the program's standard output. Typing, the field's own report
// and what zenity prints must all agree, for letters without a key on the layout as well as for
// shifted symbols.
TEST_F(DesktopTools, ZenityEntryPrintsWhatWasTypedIntoItsField) {
    const std::string texts[] = {
        "Grüße, Ĳssel ñ",                 // letters the US layout lacks
        "Size: 10% (max) & \"quoted\"!",  // shifted symbols of the layout
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        ruvo::testing::Zenity zenity({"--entry", "--text=Enter new text:"}, dir.path());
        ASSERT_TRUE(zenity.focus()) << "the zenity dialog never appeared: " << zenity.err();

        const std::string listing = listing_with(*this, "[TextBox]");
        EXPECT_THAT(listing, ::testing::HasSubstr("] OK\n"));
        EXPECT_THAT(listing, ::testing::HasSubstr("\n• Enter new text:\n"));
        const int field = number_of(listing, "[TextBox]");
        ASSERT_GE(field, 0) << listing;

        auto typed = call("type_into_ui", {{"index", field}, {"text", text}});
        ASSERT_TRUE(typed.ok()) << typed.error().message;
        // The reply is checked at both ends because the quoted label between them is not fixed
        // here; the typed text must close the action line.
        EXPECT_THAT(*typed, ::testing::StartsWith("Typed into control #" + std::to_string(field) +
                                                  " [TextBox] '"));
        EXPECT_THAT(action_text(*typed), ::testing::EndsWith("': " + text));
        EXPECT_EQ(check_line(*typed), "After typing: the field now holds '" + text + "'.");
        // Enter goes to whatever has the focus, so this relies on type_into_ui having left it in
        // the field.
        auto pressed = call("press_keys", {{"keys", "enter"}});
        ASSERT_TRUE(pressed.ok()) << pressed.error().message;
        EXPECT_EQ(action_text(*pressed), "Pressed enter.");
        // The dialog closes on Enter: its field is gone from the screen.
        EXPECT_THAT(check_line(*pressed), StartsWith("After the keys: "));
        // The exact report on the closing dialog is left open; only the answer that nothing
        // happened is ruled out.
        EXPECT_THAT(check_line(*pressed), Not(HasSubstr("no visible change")));

        EXPECT_EQ(zenity.wait_exit(), 0) << zenity.err();
        // Read after wait_exit, when the program has ended. Zenity adds one line feed to the
        // entry's text; any other difference is a typing error.
        EXPECT_EQ(zenity.out(), text + "\n");
    }
}

}  // namespace
}  // namespace ruvo::tools
