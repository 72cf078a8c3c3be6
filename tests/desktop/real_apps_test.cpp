// read_ui, click_ui, type_into_ui and type_text against real programs of the desktop: a GTK4
// calculator, a browser, a web page inside a GTK window, a Qt editor, a GTK3 dialog on a
// doubled scale, and typing with other keyboard layouts and Caps Lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "desktop_support.hpp"
#include "platform/atspi/atspi_accessibility.hpp"
#include "platform/x11/x11_input_synth.hpp"
#include "ruvo_process.hpp"
#include "test_support.hpp"
#include "tool_call.hpp"
#include "tools/desktop/input_tools.hpp"
#include "tools/desktop/ui_tools.hpp"

// Last: Xlib defines macros (None, Bool) that clash with names in the test framework.
// clang-format off
#include "desktop_toolset.hpp"
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
// clang-format on

namespace ruvo::tools {
namespace {

using ruvo::testing::command_output;
using ruvo::testing::command_status;
using ruvo::testing::eventually;
using ruvo::testing::number_of;
using ruvo::testing::place_and_focus;
using ruvo::testing::window_of;
using namespace std::chrono_literals;

struct RealApps : ruvo::testing::DesktopToolset {
    RealApps() {
        register_input_tools(registry, input, nullptr, platform::Host{});
        register_ui_tools(registry,
                          {.accessibility = a11y, .input = input, .clock = util::system_clock()});
    }
    // read_ui until `done` holds for the listing (programs build their trees as they start).
    // Presses the test page's "Press me" button and types into its "Name box", each read back
    // from the page.
    void press_and_type(std::string listing) {
        auto clicked = call("click_ui", {{"index", number_of(listing, "Button", "Press me")}});
        ASSERT_TRUE(clicked.ok()) << clicked.error().message;
        listing = listing_where(
            [](const std::string& l) { return l.find("• Pressed!\n") != std::string::npos; });
        EXPECT_THAT(listing, ::testing::HasSubstr("• Pressed!\n"));
        const int box = number_of(listing, "TextBox", "Name box");
        ASSERT_GE(box, 0) << listing;
        auto typed = call("type_into_ui", {{"index", box}, {"text", "Zoë 42"}});
        ASSERT_TRUE(typed.ok()) << typed.error().message;
        listing = listing_where(
            [](const std::string& l) { return l.find("• Typed: Zoë 42\n") != std::string::npos; });
        EXPECT_THAT(listing, ::testing::HasSubstr("• Typed: Zoë 42\n"));
    }

    std::string listing_where(const std::function<bool(const std::string&)>& done,
                              std::chrono::seconds limit = 30s) {
        return testing::listing_where([&] { return call("read_ui"); }, done, limit);
    }
};

TEST_F(RealApps, Gtk4CalculatorAddsByClicksOnItsKeys) {
    ruvo::testing::ChildProcess calc("/usr/bin/gnome-calculator", {}, testing::desktop_env(),
                                     dir.path());
    ASSERT_TRUE(place_and_focus(window_of(calc.pid()), 170, 90)) << calc.err();
    std::string listing = listing_where([](const std::string& l) {
        return number_of(l, "Button", "7") >= 0 && number_of(l, "Button", "=") >= 0;
    });
    const std::string result = "• 7+2\n• =\n• 9\n";
    ASSERT_EQ(listing.find(result), std::string::npos) << listing;
    for (const char* digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
        EXPECT_GE(number_of(listing, "Button", digit), 0) << digit << " in\n" << listing;
    }
    // The keys are pressed where the listing says they are: 7 + 2 = gives 9.
    for (const char* key : {"7", "+", "2", "="}) {
        const int n = number_of(listing, "Button", key);
        ASSERT_GE(n, 0) << key << " in\n" << listing;
        auto clicked = call("click_ui", {{"index", n}});
        ASSERT_TRUE(clicked.ok()) << clicked.error().message;
    }
    // The calculation lands in the history as the equation, "=" and the result (the key
    // labels are texts of the listing too, so the three lines are looked for together).
    listing =
        listing_where([&](const std::string& l) { return l.find(result) != std::string::npos; });
    EXPECT_THAT(listing, ::testing::HasSubstr(result));
}

TEST_F(RealApps, BrowserPageIsReadClickedAndFilled) {
    // The browser registers its windows only for a desktop with accessibility turned on.
    auto enabled = platform::enable_desktop_accessibility();
    ASSERT_TRUE(enabled.ok()) << enabled.error().message;
    {
        std::ofstream page(dir.path() / "page.html");
        page << R"(<!doctype html><html><head><title>Form page</title></head><body>
<button onclick="document.getElementById('state').textContent='Pressed!'">Press me</button>
<a href="#elsewhere">A link</a>
<input aria-label="Name box" type="text"
       oninput="document.getElementById('echo').textContent='Typed: '+this.value">
<p id="state">Not pressed</p><p id="echo">Nothing typed</p>
</body></html>)";
    }
    // The browser builds the tree of a page only when told to (an assistive technology does
    // so); its own output is not read.
    const std::string command =
        "exec chromium --no-sandbox --no-first-run --no-default-browser-check --disable-gpu "
        "--force-renderer-accessibility --window-size=900,600 --user-data-dir='" +
        (dir.path() / "profile").string() + "' 'file://" + (dir.path() / "page.html").string() +
        "' >/dev/null 2>&1";
    ruvo::testing::ChildProcess browser("/bin/sh", {"-c", command}, testing::desktop_env(),
                                        dir.path());
    ASSERT_TRUE(place_and_focus(window_of(browser.pid(), 60s), 140, 70));
    std::string listing = listing_where(
        [](const std::string& l) {
            return number_of(l, "Button", "Press me") >= 0 && number_of(l, "Link", "A link") >= 0 &&
                   number_of(l, "TextBox", "Name box") >= 0;
        },
        60s);
    ASSERT_GE(number_of(listing, "Button", "Press me"), 0) << listing;
    EXPECT_GE(number_of(listing, "Link", "A link"), 0) << listing;
    EXPECT_THAT(listing, ::testing::HasSubstr("• Not pressed\n"));

    press_and_type(listing);
}

// A GTK window holding a web view, as mail clients and browsers built on the toolkit do: the
// page's tree lives in the engine's process, plugged into the window's through a socket.
TEST_F(RealApps, PageInsideAToolkitWindowIsReadClickedAndFilled) {
    auto enabled = platform::enable_desktop_accessibility();
    ASSERT_TRUE(enabled.ok()) << enabled.error().message;
    const auto page = dir.path() / "form.html";
    {
        std::ofstream out(page);
        out << R"(<!doctype html><html><head><title>Form page</title></head><body>
<h1>Order form</h1>
<button onclick="document.getElementById('state').textContent='Pressed!'">Press me</button>
<p id="state">Not pressed</p>
<input aria-label="Name box" type="text"
       oninput="document.getElementById('echo').textContent='Typed: '+this.value">
<p id="echo">Nothing <a href="#more">typed</a> yet</p>
</body></html>)";
    }
    ruvo::testing::ChildProcess program(WEB_PAGE_WINDOW, {"Web form", page.string()},
                                        testing::desktop_env(), dir.path());
    ASSERT_TRUE(place_and_focus(window_of(program.pid()), 230, 150)) << program.err();
    std::string listing = listing_where(
        [](const std::string& l) {
            return number_of(l, "Button", "Press me") >= 0 &&
                   number_of(l, "TextBox", "Name box") >= 0;
        },
        60s);
    // The window's own control and the page's, with the page's texts.
    EXPECT_GE(number_of(listing, "Button", "Toolbar"), 0) << listing;
    ASSERT_GE(number_of(listing, "Button", "Press me"), 0) << listing;
    EXPECT_GE(number_of(listing, "Link", "typed"), 0) << listing;
    EXPECT_THAT(listing, ::testing::HasSubstr("• Order form\n"));
    EXPECT_THAT(listing, ::testing::HasSubstr("• Not pressed\n"));
    // A link inside a paragraph is listed as a control, not as a mark in the text.
    EXPECT_THAT(listing, ::testing::HasSubstr("• Nothing yet\n"));

    press_and_type(listing);
}

TEST_F(RealApps, BrowserStartedWithoutItsAccessibilitySwitchIsReportedSo) {
    auto enabled = platform::enable_desktop_accessibility();
    ASSERT_TRUE(enabled.ok()) << enabled.error().message;
    const std::string command =
        "exec chromium --no-sandbox --no-first-run --no-default-browser-check --disable-gpu "
        "--window-size=600,400 --user-data-dir='" +
        (dir.path() / "profile").string() + "' about:blank >/dev/null 2>&1";
    ruvo::testing::ChildProcess browser("/bin/sh", {"-c", command}, testing::desktop_env(),
                                        dir.path());
    ASSERT_TRUE(place_and_focus(window_of(browser.pid(), 60s), 100, 100));
    const std::string listing = listing_where([](const std::string& l) {
        return l.find("--force-renderer-accessibility") != std::string::npos;
    });
    EXPECT_THAT(listing, ::testing::HasSubstr("error: the browser shows no controls"));
}

TEST_F(RealApps, QtEditorMenuBarIsListedAndAMenuOpensByNumber) {
    // Qt 5 joins the registry only when it runs as Qt starts, which the announcement sees
    // to, and publishes its tree only while a screen reader runs (the session's
    // ScreenReaderEnabled, which this program leaves alone: desktops start their screen
    // reader when it turns on) or when its environment asks for it always.
    auto enabled = platform::enable_desktop_accessibility();
    ASSERT_TRUE(enabled.ok()) << enabled.error().message;
    auto env = testing::desktop_env();
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    env["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
    ruvo::testing::ChildProcess editor("/usr/bin/featherpad", {}, env, dir.path());
    ASSERT_TRUE(place_and_focus(window_of(editor.pid()), 200, 120)) << editor.err();
    std::string listing = listing_where([](const std::string& l) {
        return number_of(l, "MenuItem", "File") >= 0 && number_of(l, "MenuItem", "Edit") >= 0;
    });
    const int file = number_of(listing, "MenuItem", "File");
    ASSERT_GE(file, 0) << listing;
    EXPECT_THAT(listing, ::testing::HasSubstr("[Button]"));
    // The menu's entries are listed once it is open, not before.
    EXPECT_LT(number_of(listing, "MenuItem", "Open"), 0) << listing;

    auto clicked = call("click_ui", {{"index", file}});
    ASSERT_TRUE(clicked.ok()) << clicked.error().message;
    listing =
        listing_where([](const std::string& l) { return number_of(l, "MenuItem", "Open") >= 0; });
    EXPECT_GE(number_of(listing, "MenuItem", "Open"), 0) << listing;
}

TEST_F(RealApps, ScaledGtk3DialogIsClickedAtItsPhysicalPixels) {
    // GTK3 at scale 2 reports logical pixels: half the real coordinates.
    auto env = testing::desktop_env();
    env["GDK_SCALE"] = "2";
    ruvo::testing::ChildProcess dialog("/usr/bin/zenity", {"--question", "--text=Scaled?"}, env,
                                       dir.path());
    ASSERT_TRUE(place_and_focus(window_of(dialog.pid()), 300, 200)) << dialog.err();
    const std::string listing = listing_where([](const std::string& l) {
        return number_of(l, "Button", "No") >= 0 && number_of(l, "Button", "Yes") >= 0;
    });
    const int no = number_of(listing, "Button", "No");
    ASSERT_GE(no, 0) << listing;
    auto clicked = call("click_ui", {{"index", no}});
    ASSERT_TRUE(clicked.ok()) << clicked.error().message;
    // "No" ends the question with status 1; a click beside the button ends nothing.
    EXPECT_EQ(dialog.wait(10s), 1) << listing;
}

// The keyboard's layout groups and locked modifiers for one test, put back afterwards.
class KeyboardState {
  public:
    explicit KeyboardState(Display* d) : d_(d) {}
    ~KeyboardState() {
        XkbLockGroup(d_, XkbUseCoreKbd, 0);
        XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
        XSync(d_, False);
        (void)command_status("setxkbmap us");
    }
    KeyboardState(const KeyboardState&) = delete;
    KeyboardState& operator=(const KeyboardState&) = delete;

    bool set(const std::string& layouts, int group, bool caps_lock) {
        if (command_status("setxkbmap " + layouts) != 0) return false;
        XkbLockGroup(d_, XkbUseCoreKbd, static_cast<unsigned>(group));
        XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, caps_lock ? LockMask : 0);
        XSync(d_, False);
        return is(group, caps_lock);
    }
    bool is(int group, bool caps_lock) {
        XkbStateRec state{};
        return XkbGetState(d_, XkbUseCoreKbd, &state) == Success && state.group == group &&
               ((state.locked_mods & LockMask) != 0) == caps_lock;
    }

  private:
    Display* d_;
};

TEST_F(RealApps, TypesTheExactTextWhateverTheLayoutGroupAndCapsLock) {
    struct Case {
        const char* name;
        const char* layouts;
        int group;
        bool caps_lock;
    };
    const Case cases[] = {
        {"second layout group active", "us,ru", 1, false},
        {"Caps Lock on", "us", 0, true},
        {"second group and Caps Lock", "us,ru", 1, true},
    };
    const std::string text = "Héllo, wörld 🐾 123";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyboardState keyboard(keep_alive);
        testing::Zenity entry({"--entry", "--title=Typing"}, dir.path());
        ASSERT_TRUE(entry.focus()) << entry.err();
        ASSERT_TRUE(keyboard.set(c.layouts, c.group, c.caps_lock));
        auto typed = call("type_text", {{"text", text}});
        ASSERT_TRUE(typed.ok()) << typed.error().message;
        // The user's layout group and Caps Lock are as they were.
        EXPECT_TRUE(keyboard.is(c.group, c.caps_lock));
        // Return ends the dialog, which prints what its box holds.
        auto pressed = call("press_keys", {{"keys", "enter"}});
        ASSERT_TRUE(pressed.ok()) << pressed.error().message;
        EXPECT_EQ(entry.wait_exit(), 0) << entry.err();
        EXPECT_EQ(entry.out(), text + "\n");
    }
}

}  // namespace
}  // namespace ruvo::tools
