/*
 * Puts a real top-most window on the calling thread for tests to drive. Its messages are handled
 * only while that thread pumps them, so construction, activation and destruction each end in
 * pump_until, directly or through pump_for. Tests then read the edit control's text and place back
 * from the system.
 */
#include "win32_test_window.hpp"

#include <chrono>
#include <thread>

#include "platform/windows/utf16.hpp"

namespace ruvo::test {
namespace {

constexpr const wchar_t* kClass = L"RuvoTestWindow";

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        MSG msg;
        // Empties the queue before asking `done`, so the answer reflects input and paints already
        // delivered.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        if (done()) return true;
        // Asks once more, since the condition may have come true after the check above.
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

TestWindow::TestWindow(int x, int y, int width, int height, COLORREF colour, bool edit) {
    brush_ = ::CreateSolidBrush(colour);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.lpszClassName = kClass;
    ::RegisterClassExW(&wc);
    hwnd_ = ::CreateWindowExW(WS_EX_TOPMOST, kClass, L"RUVO test window", WS_POPUP | WS_VISIBLE, x,
                              y, width, height, nullptr, nullptr, wc.hInstance, nullptr);
    ::SetClassLongPtrW(hwnd_, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(brush_));
    if (edit) {
        // The subtraction gives an odd height's spare row to the control: 301 starts it at 150
        // with 151 rows.
        edit_ = ::CreateWindowExW(
            0, L"EDIT", L"",
            WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 0,
            height / 2, width, height - height / 2, hwnd_, nullptr, wc.hInstance, nullptr);
    }
    ::InvalidateRect(hwnd_, nullptr, TRUE);
    ::UpdateWindow(hwnd_);
    pump_for(100);
}

TestWindow::~TestWindow() {
    // Destroys the child edit control too, and comes before the brush the window paints with is
    // deleted.
    if (hwnd_) ::DestroyWindow(hwnd_);
    if (brush_) ::DeleteObject(brush_);
    pump_for(20);
}

RECT TestWindow::edit_rect() const {
    RECT r{};
    ::GetWindowRect(edit_, &r);
    return r;
}

std::string TestWindow::edit_text() const {
    const int n = ::GetWindowTextLengthW(edit_);
    // One unit more for the terminator, which the resize below cuts off again.
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = ::GetWindowTextW(edit_, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(got));
    return os::win::utf8_of(text);
}

bool TestWindow::activate() {
    ::SetForegroundWindow(hwnd_);
    ::SetActiveWindow(hwnd_);
    if (edit_) ::SetFocus(edit_);
    // Windows may refuse the foreground request, so success is what polling sees within two
    // seconds.
    return pump_until([this] { return ::GetForegroundWindow() == hwnd_; }, 2000);
}

}  // namespace ruvo::test
