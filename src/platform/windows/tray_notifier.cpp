#include "platform/windows/tray_notifier.hpp"

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cwchar>

#include "platform/windows/message_thread.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"

namespace ruvo::platform {
namespace {

constexpr UINT kIconId = 1;
constexpr UINT kIconMessage = WM_APP + 0x31;
constexpr const wchar_t* kWindowClass = L"RuvoTrayOwner";

LRESULT CALLBACK owner_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

HICON program_icon() {
    // The program's own icon when its resources carry one, else the system's.
    if (HICON own = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1))) return own;
    return ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
}

NOTIFYICONDATAW icon_data(HWND owner) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = kIconId;
    return data;
}

void copy_into(wchar_t* field, std::size_t capacity, const std::wstring& text) {
    const std::size_t n = text.size() < capacity ? text.size() : capacity - 1;
    std::wmemcpy(field, text.data(), n);
    field[n] = L'\0';
}

}  // namespace

std::wstring fit_utf16(const std::string& text, std::size_t units) {
    std::wstring wide = os::win::utf16_of(text);
    if (wide.size() < units) return wide;
    if (units < 2) return {};
    std::size_t keep = units - 2;  // room for "…" and the terminator
    if (keep > 0 && wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;
    wide.resize(keep);
    wide.push_back(L'\u2026');
    return wide;
}

TrayNotifier::TrayNotifier(std::string tip)
    : tip_(std::move(tip)), thread_(std::make_unique<win::MessageThread>()) {}

TrayNotifier::~TrayNotifier() {
    (void)thread_->call([this] {
        HWND owner = static_cast<HWND>(window_);
        if (icon_added_) {
            auto data = icon_data(owner);
            ::Shell_NotifyIconW(NIM_DELETE, &data);
        }
        if (owner) ::DestroyWindow(owner);
    });
    thread_.reset();
}

util::Result<void> TrayNotifier::ensure_icon() {
    if (!window_) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = owner_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return util::Error(
                win::last_error_text("could not make the notification icon's window"));
        // A hidden top-level window: the notification area sends the icon's messages to it.
        HWND owner = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"RUVO", WS_POPUP, 0, 0, 0,
                                       0, nullptr, nullptr, wc.hInstance, nullptr);
        if (!owner)
            return util::Error(
                win::last_error_text("could not make the notification icon's window"));
        window_ = owner;
    }
    if (icon_added_) return {};
    auto data = icon_data(static_cast<HWND>(window_));
    data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    data.uCallbackMessage = kIconMessage;
    data.hIcon = program_icon();
    copy_into(data.szTip, std::size(data.szTip), fit_utf16(tip_, std::size(data.szTip)));
    if (!::Shell_NotifyIconW(NIM_ADD, &data))
        return util::Error("the notification area did not take RUVO's icon (no taskbar running?)");
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    icon_added_ = true;
    return {};
}

util::Result<void> TrayNotifier::notify(const std::string& title, const std::string& body) {
    auto r = thread_->call([&]() -> util::Result<void> {
        if (auto icon = ensure_icon(); !icon) return icon;
        auto data = icon_data(static_cast<HWND>(window_));
        data.uFlags = NIF_INFO;
        data.dwInfoFlags = NIIF_INFO;
        copy_into(data.szInfoTitle, std::size(data.szInfoTitle),
                  fit_utf16(title, std::size(data.szInfoTitle)));
        // An empty text would take the balloon down instead of showing it.
        const std::string& text = body.empty() ? title : body;
        copy_into(data.szInfo, std::size(data.szInfo), fit_utf16(text, std::size(data.szInfo)));
        if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) {
            // The taskbar may have restarted and forgotten the icon: add it again once.
            icon_added_ = false;
            if (auto icon = ensure_icon(); !icon) return icon;
            if (!::Shell_NotifyIconW(NIM_MODIFY, &data))
                return util::Error("the notification area did not show the notification");
        }
        return {};
    });
    if (!r) return r.error();
    return *r;
}

}  // namespace ruvo::platform
