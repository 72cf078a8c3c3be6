// The Windows desktop back end against the system itself (under Wine on a private display in
// the test run): what the agent sees on the screen, what its input does to a real edit
// control, the clipboard other programs read, the hide shortcut and the notification.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform/windows/gdi_screen_capture.hpp"
#include "platform/windows/send_input_synth.hpp"
#include "platform/windows/tray_notifier.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_clipboard.hpp"
#include "platform/windows/win_hotkey_service.hpp"
#include "win32_test_window.hpp"

namespace ruvo::platform {
namespace {

using test::pump_for;
using test::pump_until;
using test::TestWindow;

std::array<int, 3> pixel(const RgbaImage& image, int x, int y) {
    const auto* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
    return {p[0], p[1], p[2]};
}

// ---- The screen -------------------------------------------------------------------------

// The desktop's scale the run was set up with (RUVO_WINE_DPI, see with_wine_display.sh).
double desktop_scale() {
    const char* dpi = std::getenv("RUVO_WINE_DPI");
    return dpi && *dpi ? std::atoi(dpi) / 96.0 : 1.0;
}

// At any scale the monitor keeps its size in pixels and says its scale.
TEST(GdiScreen, ListsTheDisplayAsOneMonitorInPhysicalPixels) {
    GdiScreenCapture screen;
    auto monitors = screen.monitors();
    ASSERT_TRUE(monitors) << monitors.error().message;
    ASSERT_EQ(monitors->size(), 1u);
    const auto& m = monitors->front();
    EXPECT_EQ(m.position.x, 0);
    EXPECT_EQ(m.position.y, 0);
    EXPECT_EQ(m.size.width, 1280);
    EXPECT_EQ(m.size.height, 800);
    EXPECT_DOUBLE_EQ(m.scale_factor, desktop_scale());
    EXPECT_FALSE(m.name.empty());
}

TEST(GdiScreen, CapturesAWindowOfKnownColourAtItsPlace) {
    TestWindow window(300, 200, 240, 160, RGB(200, 30, 60));
    ASSERT_TRUE(window.activate());
    GdiScreenCapture screen;
    auto monitors = screen.monitors();
    ASSERT_TRUE(monitors) << monitors.error().message;
    RgbaImage image;
    // Wait for the window's first paint to reach the screen.
    ASSERT_TRUE(pump_until([&] {
        auto shot = screen.capture(monitors->front());
        if (!shot) return false;
        image = std::move(*shot);
        return pixel(image, 420, 280) == std::array<int, 3>{200, 30, 60};
    })) << "the window's colour never showed in the capture";
    ASSERT_EQ(image.width, 1280);
    ASSERT_EQ(image.height, 800);
    ASSERT_EQ(image.pixels.size(), 1280u * 800u * 4u);
    // Corners inside, the pixels just outside, and the alpha channel.
    EXPECT_EQ(pixel(image, 300, 200), (std::array<int, 3>{200, 30, 60}));
    EXPECT_EQ(pixel(image, 539, 359), (std::array<int, 3>{200, 30, 60}));
    EXPECT_NE(pixel(image, 299, 280), (std::array<int, 3>{200, 30, 60}));
    EXPECT_NE(pixel(image, 540, 280), (std::array<int, 3>{200, 30, 60}));
    EXPECT_EQ(image.pixels[3], 255);
}

TEST(GdiScreen, AMonitorWithoutSizeIsAnError) {
    GdiScreenCapture screen;
    MonitorInfo none;
    none.name = "gone";
    auto shot = screen.capture(none);
    ASSERT_FALSE(shot);
    EXPECT_THAT(shot.error().message, testing::HasSubstr("gone"));
}

// ---- Input ------------------------------------------------------------------------------

class SendInputTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(window.activate()) << "the test window did not come to the front";
        auto s = SendInputSynth().open();
        ASSERT_TRUE(s) << s.error().message;
        session = std::move(*s);
    }

    // Clicks the middle of the edit control, which then has the focus.
    void click_edit() {
        const RECT r = window.edit_rect();
        ::SetFocus(window.hwnd());
        const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        auto moved = session->move_to(x, y);
        ASSERT_TRUE(moved) << moved.error().message;
        auto at = session->cursor_position();
        ASSERT_TRUE(at) << at.error().message;
        EXPECT_EQ(at->x, x);
        EXPECT_EQ(at->y, y);
        ASSERT_TRUE(session->click(MouseButton::Left));
        ASSERT_TRUE(pump_until([&] { return ::GetFocus() == window.edit(); }))
            << "the click did not reach the edit control";
    }

    bool edit_holds(const std::string& text) {
        return pump_until([&] { return window.edit_text() == text; });
    }

    void press(std::initializer_list<SynthKey> keys) {
        for (const auto& k : keys) ASSERT_TRUE(session->key_down(k)) << k.name;
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            ASSERT_TRUE(session->key_up(*it)) << it->name;
    }

    TestWindow window{200, 150, 400, 300, RGB(40, 120, 200), true};
    std::unique_ptr<InputSession> session;
};

TEST_F(SendInputTest, ClicksIntoAnEditControlAndTypesUnicodeWithSurrogatePairs) {
    click_edit();
    const std::string text = "Grüße, 世界 😀 ok";
    ASSERT_TRUE(session->type_text(text));
    EXPECT_TRUE(edit_holds(text)) << "the edit holds '" << window.edit_text() << "'";
}

TEST_F(SendInputTest, LineBreaksAndNamedKeysReachTheControl) {
    click_edit();
    ASSERT_TRUE(session->type_text("ab\r\ncd\nef"));
    ASSERT_TRUE(edit_holds("ab\r\ncd\r\nef")) << window.edit_text();
    // Home goes to the start of the line, Backspace joins it to the one above.
    press({{"home", false}});
    press({{"backspace", false}});
    EXPECT_TRUE(edit_holds("ab\r\ncdef")) << window.edit_text();
}

TEST_F(SendInputTest, AShortcutWithAModifierIsTheKeyNotItsCharacter) {
    click_edit();
    ASSERT_TRUE(session->type_text("one two"));
    ASSERT_TRUE(edit_holds("one two"));
    // Shift+Home selects back to the line's start; typing then replaces the selection. Were
    // the keys sent as characters, "one two" would stay and grow.
    press({{"shift", false}, {"home", false}});
    ASSERT_TRUE(session->type_text("x"));
    EXPECT_TRUE(edit_holds("x")) << window.edit_text();
}

TEST_F(SendInputTest, TheWheelScrollsDownForPositiveNotches) {
    click_edit();
    std::string many;
    for (int i = 0; i < 60; ++i) many += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(session->type_text(many));
    press({{"control", false}, {"home", false}});
    ASSERT_TRUE(pump_until(
        [&] { return ::SendMessageW(window.edit(), EM_GETFIRSTVISIBLELINE, 0, 0) == 0; }));
    ASSERT_TRUE(session->scroll(3, 0));
    EXPECT_TRUE(pump_until([&] {
        return ::SendMessageW(window.edit(), EM_GETFIRSTVISIBLELINE, 0, 0) > 0;
    })) << "three notches down did not scroll the edit control";
}

TEST_F(SendInputTest, TextThatIsNotUtf8IsRefusedBeforeAnyKeyIsSent) {
    click_edit();
    auto r = session->type_text("ok\xff\xfe");
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, testing::HasSubstr("UTF-8"));
    pump_for(100);
    EXPECT_EQ(window.edit_text(), "");
}

TEST_F(SendInputTest, APointOffTheDesktopIsRefused) {
    for (auto [x, y] : {std::pair{-1, 10}, {10, -1}, {1280, 10}, {10, 800}}) {
        auto r = session->move_to(x, y);
        ASSERT_FALSE(r) << x << "," << y;
        EXPECT_THAT(r.error().message, testing::HasSubstr("off the desktop"));
    }
}

TEST_F(SendInputTest, KeysStillHeldAreReleasedWhenTheSessionEnds) {
    ASSERT_TRUE(session->key_down({"shift", false}));
    ASSERT_TRUE(pump_until([] { return (::GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }));
    session.reset();
    EXPECT_TRUE(pump_until([] { return (::GetAsyncKeyState(VK_SHIFT) & 0x8000) == 0; }));
}

// What the pointer's coordinates, the typed units and the keys become, without the system.
TEST(SendInputMapping, AbsoluteCoordinatesAimAtEveryPixelOfTheVirtualDesktop) {
    // Two monitors side by side, the second to the left of the primary.
    const VirtualDesktop desk{-1920, 0, 1920 + 1280, 1080};
    for (int x : {-1920, -1, 0, 640, 1279}) {
        auto c = absolute_coordinates(desk, x, 540);
        ASSERT_TRUE(c) << x;
        // The system's mapping back: n * extent / 65536 from the left edge.
        EXPECT_EQ(
            desk.left + static_cast<int>(static_cast<long long>(c->first) * desk.width / 65536), x);
        EXPECT_LE(c->first, 65535);
    }
    EXPECT_FALSE(absolute_coordinates(desk, -1921, 0));
    EXPECT_FALSE(absolute_coordinates(desk, 1280, 0));
    EXPECT_FALSE(absolute_coordinates(desk, 0, 1080));
    EXPECT_FALSE(absolute_coordinates(VirtualDesktop{}, 0, 0));
}

TEST(SendInputMapping, TypedTextBecomesUnitsEnterAndTab) {
    const auto strokes = typing_strokes("a\tb\r\nc\n😀");
    std::vector<WinKeyStroke> want{{0, false, L'a'},      {VK_TAB, false, 0}, {0, false, L'b'},
                                   {VK_RETURN, false, 0}, {0, false, L'c'},   {VK_RETURN, false, 0},
                                   {0, false, 0xD83D},    {0, false, 0xDE00}};
    EXPECT_EQ(strokes, want);
    EXPECT_TRUE(typing_strokes("").empty());
}

TEST(SendInputMapping, KeysByName) {
    struct Case {
        SynthKey key;
        std::optional<WinKeyStroke> want;
    };
    const Case cases[] = {
        {{"control", false}, WinKeyStroke{VK_CONTROL, false, 0}},
        {{"super", false}, WinKeyStroke{VK_LWIN, true, 0}},
        {{"left", false}, WinKeyStroke{VK_LEFT, true, 0}},
        {{"delete", false}, WinKeyStroke{VK_DELETE, true, 0}},
        {{"f12", false}, WinKeyStroke{VK_F12, false, 0}},
        {{"s", true}, WinKeyStroke{'S', false, 0}},
        {{"5", true}, WinKeyStroke{'5', false, 0}},
        // No key of the layout types these without Shift or AltGr: sent as the character.
        {{"!", true}, WinKeyStroke{0, false, L'!'}},
        {{"é", true}, WinKeyStroke{0, false, 0xE9}},
        {{"f0", false}, std::nullopt},
        {{"hyper", false}, std::nullopt},
        {{"😀", true}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(win_key_stroke(c.key), c.want) << c.key.name;
}

// ---- The clipboard ----------------------------------------------------------------------

std::string text_or_error(Win32Clipboard& clipboard) {
    auto text = clipboard.get_text();
    return text ? *text : "<error: " + text.error().message + ">";
}

std::wstring raw_clipboard_text() {
    std::wstring text;
    if (!::OpenClipboard(nullptr)) return L"<not opened>";
    if (HANDLE h = ::GetClipboardData(CF_UNICODETEXT)) {
        text = static_cast<const wchar_t*>(::GlobalLock(h));
        ::GlobalUnlock(h);
    }
    ::CloseClipboard();
    return text;
}

TEST(Win32Clipboard, RoundTripsNonAsciiTextAsUnicodeForOtherPrograms) {
    Win32Clipboard clipboard;
    const std::string text = "Grüße — 世界 😀\r\nzweite Zeile";
    ASSERT_TRUE(clipboard.set_text(text));
    auto back = clipboard.get_text();
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, text);
    // What another program pastes: the same text in UTF-16.
    EXPECT_EQ(raw_clipboard_text(), os::win::utf16_of(text));

    // Text another program put there is read back as UTF-8.
    ASSERT_TRUE(::OpenClipboard(nullptr));
    ::EmptyClipboard();
    const std::wstring theirs = L"\u00e7a va \U0001F408";
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, (theirs.size() + 1) * sizeof(wchar_t));
    std::wcscpy(static_cast<wchar_t*>(::GlobalLock(block)), theirs.c_str());
    ::GlobalUnlock(block);
    ::SetClipboardData(CF_UNICODETEXT, block);
    ::CloseClipboard();
    EXPECT_EQ(text_or_error(clipboard), "ça va 🐈");
}

TEST(Win32Clipboard, AClipboardWithoutTextReadsEmpty) {
    ASSERT_TRUE(::OpenClipboard(nullptr));
    ::EmptyClipboard();
    ::CloseClipboard();
    Win32Clipboard clipboard;
    auto text = clipboard.get_text();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "");
    ASSERT_TRUE(clipboard.set_text(""));
    EXPECT_EQ(text_or_error(clipboard), "");
}

TEST(Win32Clipboard, TextThatIsNotUtf8IsRefused) {
    Win32Clipboard clipboard;
    EXPECT_FALSE(clipboard.set_text("\xff\xfe broken"));
}

// ---- The hide shortcut ------------------------------------------------------------------

TEST(WinAccelerator, ReadsTheShortcutsTheProgramGives) {
    struct Case {
        const char* text;
        WinAccelerator want;
    };
    const Case cases[] = {
        {"CmdOrCtrl+Shift+H", {MOD_CONTROL | MOD_SHIFT, 'H'}},
        {"ctrl + alt + 5", {MOD_CONTROL | MOD_ALT, '5'}},
        {"Super+F11", {MOD_WIN, VK_F11}},
        {"Shift+Space", {MOD_SHIFT, VK_SPACE}},
        {"h", {0, 'H'}},
    };
    for (const auto& c : cases) {
        auto got = parse_win_accelerator(c.text);
        ASSERT_TRUE(got) << c.text << ": " << got.error().message;
        EXPECT_EQ(*got, c.want) << c.text;
    }
    for (const char* bad : {"", "Ctrl+", "Hyper+H", "Ctrl+F25", "Ctrl+Nope"})
        EXPECT_FALSE(parse_win_accelerator(bad)) << bad;
}

TEST(Win32Hotkeys, TheShortcutIsTakenReportsPressAndReleaseAndIsFreedAtTheEnd) {
    TestWindow window(100, 100, 200, 100, RGB(0, 160, 0));
    ASSERT_TRUE(window.activate());
    std::vector<bool> seen;
    std::mutex mu;
    {
        Win32HotkeyService hotkeys;
        ASSERT_TRUE(hotkeys.register_hotkey("CmdOrCtrl+Shift+H", [&](bool pressed) {
            std::lock_guard lock(mu);
            seen.push_back(pressed);
        }));
        // A second taker of the same shortcut is told it is taken.
        Win32HotkeyService other;
        auto twice = other.register_hotkey("Ctrl+Shift+H", [](bool) {});
        ASSERT_FALSE(twice);
        EXPECT_THAT(twice.error().message, testing::HasSubstr("already taken"));

        auto session = SendInputSynth().open();
        ASSERT_TRUE(session);
        for (const char* k : {"control", "shift"}) ASSERT_TRUE((*session)->key_down({k, false}));
        ASSERT_TRUE((*session)->key_down({"h", true}));
        ASSERT_TRUE(pump_until([&] {
            std::lock_guard lock(mu);
            return !seen.empty();
        })) << "the shortcut's press was not reported";
        ASSERT_TRUE((*session)->key_up({"h", true}));
        for (const char* k : {"shift", "control"}) ASSERT_TRUE((*session)->key_up({k, false}));
        EXPECT_TRUE(pump_until([&] {
            std::lock_guard lock(mu);
            return seen.size() >= 2;
        })) << "the release was not reported";
        std::lock_guard lock(mu);
        EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    }
    // Gone with the service: another program may take it now.
    Win32HotkeyService after;
    EXPECT_TRUE(after.register_hotkey("Ctrl+Shift+H", [](bool) {}));
}

// ---- Notifications ----------------------------------------------------------------------

TEST(TrayNotifier, ShowsABalloonFromTheNotificationArea) {
    TrayNotifier notifier;
    auto shown = notifier.notify("RUVO needs your approval", "Run “dir C:\\Users” — Grüße 😀");
    ASSERT_TRUE(shown) << shown.error().message;
    // Again, with the icon already there, and with no body.
    EXPECT_TRUE(notifier.notify("RUVO", ""));
}

TEST(TrayNotifier, LongTextsAreCutToTheirFieldsWithoutSplittingACharacter) {
    EXPECT_EQ(fit_utf16("short", 64), L"short");
    const std::wstring cut = fit_utf16(std::string(100, 'a'), 64);
    EXPECT_EQ(cut.size(), 63u);
    EXPECT_EQ(cut.back(), L'\u2026');
    // 61 'a' then a pair that would straddle the cut at 62 units: the whole pair goes.
    const std::wstring pair_cut = fit_utf16(std::string(61, 'a') + "😀😀", 64);
    EXPECT_EQ(pair_cut, std::wstring(61, L'a') + L"\u2026");
}

}  // namespace
}  // namespace ruvo::platform
