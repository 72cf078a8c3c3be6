// The window in front read through the accessibility back end, for real, against a Win32
// dialog of the test's own: listed, clicked and typed into, then read back. Under Wine,
// which has no CUIAutomation, this is the MSAA path.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>
#include <vector>

#include "platform/windows/com_ptr.hpp"
#include "platform/windows/gdi_screen_capture.hpp"
#include "platform/windows/send_input_synth.hpp"
#include "platform/windows/uia_client.hpp"
#include "platform/windows/windows_accessibility.hpp"
#include "tool_call.hpp"
#include "tools/desktop/ui_tools.hpp"
#include "util/clock.hpp"
#include "win32_test_window.hpp"

namespace ruvo::platform {
namespace {

using test::pump_for;
using test::pump_until;

// These stay clear of IDOK (1) and IDCANCEL (2), which the dialog's other two buttons use, so each
// recorded id names one control.
constexpr WORD kNameLabel = 100, kNameEdit = 101, kRemember = 102, kHelp = 103, kPassword = 104;

// The ids of clicked buttons in the order dialog_proc got them. Each test clears it before making
// its dialog, so it can compare the whole list.
std::vector<WORD> g_commands;

// TRUE for WM_INITDIALOG lets the system give the first focus. A click is only recorded: nothing
// here closes the dialog, so OK and Cancel leave it open for further reading.
INT_PTR CALLBACK dialog_proc(HWND, UINT msg, WPARAM wparam, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg == WM_COMMAND && HIWORD(wparam) == BN_CLICKED) {
        g_commands.push_back(LOWORD(wparam));
        return TRUE;
    }
    return FALSE;
}

// A dialog template in memory, as a resource compiler would lay it out.
class DialogTemplate {
  public:
    // Sizes are in dialog units, not pixels. The item count starts at zero and item() raises it.
    // No font data follows the title, so the style must not include DS_SETFONT.
    DialogTemplate(const wchar_t* title, DWORD style, short cx, short cy) {
        DLGTEMPLATE t{};
        t.style = style;
        t.cx = cx;
        t.cy = cy;
        add(&t, sizeof t);
        word(0);  // no menu
        word(0);  // the standard dialog class
        text(title);
    }
    // Appends one control; the order of calls is the order of the controls in the dialog. The word
    // 0xFFFF announces that the class follows as an atom and not as a name.
    void item(WORD atom, const wchar_t* title, WORD id, DWORD style, short x, short y, short cx,
              short cy) {
        align();
        DLGITEMTEMPLATE i{};
        i.style = style | WS_CHILD | WS_VISIBLE;
        i.x = x;
        i.y = y;
        i.cx = cx;
        i.cy = cy;
        i.id = id;
        add(&i, sizeof i);
        word(0xFFFF);
        word(atom);
        text(title);
        word(0);  // no creation data
        // The count lives in the header at the front of the buffer. Its address is taken anew each
        // time because the appends above may have moved the bytes.
        ++reinterpret_cast<DLGTEMPLATE*>(bytes_.data())->cdit;
    }
    // Valid only until the next item(), which can reallocate the buffer.
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

  private:
    void add(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    void word(WORD w) { add(&w, sizeof w); }
    // The terminating null is part of the layout: "OK" takes 6 bytes, and an empty title still
    // takes 2.
    void text(const wchar_t* s) { add(s, (std::wcslen(s) + 1) * sizeof(wchar_t)); }
    // Each item must start on a 4-byte boundary. For make_dialog's title the header is 18 bytes,
    // the two words 4 and the 15 characters with their null 32, which makes 54, so two zero bytes
    // bring the first item to 56.
    void align() {
        while (bytes_.size() % 4) bytes_.push_back(0);
    }
    std::vector<std::uint8_t> bytes_;
};

constexpr WORD kButtonClass = 0x0080, kEditClass = 0x0081, kStaticClass = 0x0082;

// The dialog the tests read and operate.
HWND make_dialog() {
    // The tests rely on this order of items: the listing is compared with it, and the name field
    // is expected before the password field.
    DialogTemplate t(L"Sign in — Grüße", WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_MODALFRAME, 200,
                     120);
    t.item(kStaticClass, L"Name:", kNameLabel, SS_LEFT, 10, 10, 40, 10);
    t.item(kEditClass, L"", kNameEdit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 55, 8, 130, 14);
    t.item(kEditClass, L"", kPassword, ES_PASSWORD | WS_BORDER | WS_TABSTOP, 55, 28, 130, 14);
    t.item(kButtonClass, L"Remember me", kRemember, BS_AUTOCHECKBOX | WS_TABSTOP, 10, 50, 100, 12);
    t.item(kButtonClass, L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 30, 90, 50, 16);
    t.item(kButtonClass, L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 90, 90, 50, 16);
    t.item(kButtonClass, L"Help", kHelp, BS_PUSHBUTTON | WS_DISABLED, 150, 90, 40, 16);
    // A modeless dialog: the call returns at once, and the thread that made it has to pump
    // messages for it to react.
    HWND dialog =
        ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), t.get(), nullptr, dialog_proc, 0);
    // Topmost, so that other windows don't cover the points the tests click. SWP_NOSIZE makes the
    // two zeros ignored and keeps the template's size.
    if (dialog) ::SetWindowPos(dialog, HWND_TOPMOST, 150, 120, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    return dialog;
}

class MsaaDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_commands.clear();
        dialog = make_dialog();
        ASSERT_TRUE(dialog);
        ::SetForegroundWindow(dialog);
        // The back end reads whichever window is in front, so no test may start before the dialog
        // is there.
        ASSERT_TRUE(pump_until([&] { return ::GetForegroundWindow() == dialog; }));
        auto s = SendInputSynth().open();
        ASSERT_TRUE(s);
        input = std::move(*s);
    }
    void TearDown() override {
        // Also runs when SetUp failed, in which case there may be no dialog.
        if (dialog) ::DestroyWindow(dialog);
        pump_for(20);
    }

    // The first element with this role and exactly this name, or null. The pointer goes into
    // w.elements, so w must outlive it.
    const UiElement* find(const UiWindow& w, UiRole role, const std::string& name) {
        for (const auto& e : w.elements) {
            if (e.role == role && e.name == name) return &e;
        }
        return nullptr;
    }

    // Clicks the middle: a rect from 100 to 150 across is clicked at x 125. A failed ASSERT leaves
    // only this helper; the calling test goes on.
    void click_at(const UiRect& r) {
        ASSERT_TRUE(input->move_to((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        ASSERT_TRUE(input->click(MouseButton::Left));
    }

    HWND dialog = nullptr;
    std::unique_ptr<InputSession> input;
    // The test's windows are its own: nothing of this process is left out here.
    WindowsAccessibility a11y{false};
};

// Tries to create the same COM class itself and expects the back end's name to agree with the
// outcome, including the failure code as eight hex digits, such as 0x80040154 for an unregistered
// class.
TEST_F(MsaaDialogTest, TakesUiAutomationWhereItExistsElseSaysWhyItReadsThroughMsaa) {
    // Declared before the pointer, so the pointer is released while COM is still initialised.
    win::ComScope com;
    win::ComPtr<uia::IUIAutomation> automation;
    const HRESULT hr =
        ::CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                           uia::kIidIUIAutomation, reinterpret_cast<void**>(automation.put()));
    if (SUCCEEDED(hr)) {
        EXPECT_EQ(a11y.name(), "UI Automation");
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        EXPECT_THAT(a11y.name(), ::testing::StartsWith("MSAA ("));
        EXPECT_THAT(a11y.name(), ::testing::HasSubstr(code));
    }
}

TEST_F(MsaaDialogTest, ListsTheDialogsControlsWithTheirKindsStatesAndPlaces) {
    ::SendDlgItemMessageW(dialog, kRemember, BM_SETCHECK, BST_CHECKED, 0);
    auto w = a11y.foreground_window(5);
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_EQ(w->title, "Sign in — Grüße");
    // The dialog's controls in their order, each directly under the window.
    std::vector<UiRole> roles;
    for (const auto& e : w->elements) {
        roles.push_back(e.role);
        EXPECT_EQ(e.depth, 1) << e.name;
    }
    // The same order as in make_dialog: the label, the name and password fields, the check box,
    // then OK, Cancel and Help.
    EXPECT_EQ(roles,
              (std::vector<UiRole>{UiRole::Text, UiRole::Edit, UiRole::Edit, UiRole::CheckBox,
                                   UiRole::Button, UiRole::Button, UiRole::Button}));

    const UiElement* ok = find(*w, UiRole::Button, "OK");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->enabled);
    EXPECT_FALSE(ok->offscreen);
    ASSERT_TRUE(ok->rect);
    RECT r{};
    ::GetWindowRect(::GetDlgItem(dialog, IDOK), &r);
    // The listed rect must be in the screen coordinates GetWindowRect gives, since click_at moves
    // the mouse by it.
    EXPECT_EQ(ok->rect->left, r.left);
    EXPECT_EQ(ok->rect->top, r.top);
    EXPECT_EQ(ok->rect->right, r.right);
    EXPECT_EQ(ok->rect->bottom, r.bottom);

    ASSERT_TRUE(find(*w, UiRole::Button, "Cancel"));
    const UiElement* help = find(*w, UiRole::Button, "Help");
    ASSERT_TRUE(help);
    EXPECT_FALSE(help->enabled);
    const UiElement* remember = find(*w, UiRole::CheckBox, "Remember me");
    ASSERT_TRUE(remember);
    EXPECT_TRUE(remember->states.checked);
    EXPECT_TRUE(find(*w, UiRole::Text, "Name:"));

    std::vector<const UiElement*> fields;
    for (const auto& e : w->elements) {
        if (e.role == UiRole::Edit) fields.push_back(&e);
    }
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_FALSE(fields[0]->secret);
    EXPECT_EQ(fields[0]->value, "");
    // An empty field has the value "", while a password field has no value at all, so a reader can
    // tell "empty" from "withheld".
    EXPECT_TRUE(fields[1]->secret);
    EXPECT_FALSE(fields[1]->value);
}

TEST_F(MsaaDialogTest, ClicksAButtonFoundInTheListing) {
    auto w = a11y.foreground_window(5);
    ASSERT_TRUE(w) << w.error().message;
    const UiElement* cancel = find(*w, UiRole::Button, "Cancel");
    ASSERT_TRUE(cancel && cancel->rect);
    click_at(*cancel->rect);
    // The dialog belongs to this thread, so the click reaches dialog_proc only while messages are
    // pumped here.
    EXPECT_TRUE(pump_until([] { return !g_commands.empty(); }));
    EXPECT_EQ(g_commands, std::vector<WORD>{IDCANCEL});
}

TEST_F(MsaaDialogTest, TypesIntoTheFieldAndReadsItBack) {
    auto w = a11y.foreground_window(5);
    ASSERT_TRUE(w) << w.error().message;
    const UiElement* field = nullptr;
    for (const auto& e : w->elements) {
        if (e.role == UiRole::Edit && !e.secret) field = &e;
    }
    ASSERT_TRUE(field && field->rect);
    click_at(*field->rect);
    // GetFocus sees only the calling thread's focus, which works because the fixture's dialog is
    // on this thread.
    ASSERT_TRUE(pump_until([&] { return ::GetFocus() == ::GetDlgItem(dialog, kNameEdit); }));

    auto focused = a11y.focused_element();
    ASSERT_TRUE(focused) << focused.error().message;
    // Two checks: the call can succeed and still report that no element has the focus.
    ASSERT_TRUE(*focused);
    EXPECT_EQ((*focused)->role, UiRole::Edit);
    EXPECT_TRUE((*focused)->states.focused);

    // The emoji lies outside the 16-bit range and takes a surrogate pair in UTF-16, so both halves
    // must arrive in order.
    ASSERT_TRUE(input->type_text("Zoë 😀"));
    std::optional<std::string> value;
    // Keystrokes are handled while pumping, so the window is read afresh on each try. The last
    // value seen is kept for the failure message.
    EXPECT_TRUE(pump_until([&] {
        auto again = a11y.foreground_window(5);
        if (!again) return false;
        for (const auto& e : again->elements) {
            if (e.role == UiRole::Edit && !e.secret) value = e.value;
        }
        return value == "Zoë 😀";
    })) << "read back: "
        << value.value_or("<none>");
}

// The agent's own tools on the Windows back end: the dialog runs on a thread of its own, as
// another program's would, while read_ui, click_ui and type_into_ui work on it and read back
// what they changed.
class DialogOnItsThread {
  public:
    // Returns only once the dialog has been made or has failed, which leaves dialog null. The
    // thread stores its id before it fulfils the promise, so the destructor can count on it.
    DialogOnItsThread() {
        std::promise<HWND> made;
        auto ready = made.get_future();
        thread_ = std::thread([this, p = std::move(made)]() mutable {
            HWND d = make_dialog();
            ::SetForegroundWindow(d);
            thread_id_ = ::GetCurrentThreadId();
            p.set_value(d);
            MSG msg;
            // Ends on WM_QUIT. The dialog is then destroyed on this same thread, as Windows
            // requires of a window's creator.
            while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
                if (!::IsDialogMessageW(d, &msg)) {
                    ::TranslateMessage(&msg);
                    ::DispatchMessageW(&msg);
                }
            }
            ::DestroyWindow(d);
        });
        dialog = ready.get();
    }
    // The quit message ends the loop, and the join must follow: destroying a std::thread that is
    // still joinable ends the program.
    ~DialogOnItsThread() {
        ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND dialog = nullptr;

  private:
    std::thread thread_;
    DWORD thread_id_ = 0;
};

// Finds the index the tools expect: for "7: [Button] Cancel" and "[Button] Cancel" it gives 7. The
// first matching line wins, and -1 means none matched.
int number_of(const std::string& listing, const std::string& what) {
    const std::regex line_re(R"((\d+): \[[A-Za-z]+\] (.*))");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line_re);
         it != std::sregex_iterator(); ++it) {
        if ((*it)[0].str().find(what) != std::string::npos) return std::stoi((*it)[1].str());
    }
    return -1;
}

// Within one process GetWindowTextW asks the control by message, so it can read an edit field that
// lives on another thread. Text beyond 255 characters is cut off.
std::string text_of_control(HWND control) {
    wchar_t buf[256] = {};
    ::GetWindowTextW(control, buf, 256);
    return os::win::utf8_of(buf);
}

TEST(DesktopToolsOnWindows, ReadUiClickUiAndTypeIntoUiOperateAWin32Dialog) {
    g_commands.clear();
    DialogOnItsThread peer;
    ASSERT_TRUE(peer.dialog);
    ASSERT_TRUE(pump_until([&] { return ::GetForegroundWindow() == peer.dialog; }));

    tools::ToolRegistry registry;
    tools::UiToolDeps deps;
    // False as in the fixture: the dialog has its own thread but still belongs to this process,
    // and must not be left out.
    deps.accessibility = std::make_shared<WindowsAccessibility>(false);
    deps.input = std::make_shared<SendInputSynth>();
    deps.clock = util::system_clock();
    deps.screen = std::make_shared<GdiScreenCapture>();
    tools::register_ui_tools(registry, deps);
    auto call = [&](const std::string& name, const util::Json& args = util::Json::object()) {
        return ruvo::testing::run_tool_text(registry, name, args);
    };

    auto listing = call("read_ui");
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_THAT(*listing, ::testing::StartsWith("Active window: Sign in — Grüße\n"));
    EXPECT_THAT(*listing, ::testing::HasSubstr("] OK\n"));
    EXPECT_THAT(*listing, ::testing::HasSubstr("[CheckBox] Remember me"));
    EXPECT_THAT(*listing, ::testing::Not(::testing::HasSubstr("Help")));  // disabled

    const int cancel = number_of(*listing, "[Button] Cancel");
    ASSERT_GE(cancel, 0) << *listing;
    auto clicked = call("click_ui", {{"index", cancel}});
    ASSERT_TRUE(clicked) << clicked.error().message;
    EXPECT_THAT(*clicked, ::testing::StartsWith("Clicked control #" + std::to_string(cancel) +
                                                " [Button] 'Cancel'."));
    EXPECT_TRUE(pump_until([] { return g_commands == std::vector<WORD>{IDCANCEL}; }));

    // The first text box listed is the name field, as it comes before the password field in the
    // dialog.
    const int field = number_of(*listing, "[TextBox]");
    ASSERT_GE(field, 0) << *listing;
    const std::string text = "Grüße, Ωmega € 42";
    auto typed = call("type_into_ui", {{"index", field}, {"text", text}});
    ASSERT_TRUE(typed) << typed.error().message;
    // The tool's own report is checked first, then the control itself is read without the tools,
    // so a wrong report can't pass alone.
    EXPECT_EQ(ruvo::testing::check_line(*typed),
              "After typing: the field now holds '" + text + "'.");
    EXPECT_EQ(text_of_control(::GetDlgItem(peer.dialog, kNameEdit)), text);
}

}  // namespace
}  // namespace ruvo::platform
