#include "platform/windows/windows_accessibility.hpp"

#include "platform/windows/com_ptr.hpp"
#include "platform/windows/msaa_tree.hpp"
#include "platform/windows/uia_client.hpp"
#include "platform/windows/uia_tree.hpp"
#include "platform/windows/win_error.hpp"
#include "util/log.hpp"

namespace ruvo::platform {
namespace {

constexpr const char* kTarget = "ruvo_platform";

util::Result<win::ComPtr<uia::IUIAutomation>> create_automation() {
    win::ComPtr<uia::IUIAutomation> automation;
    const HRESULT hr =
        ::CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                           uia::kIidIUIAutomation, reinterpret_cast<void**>(automation.put()));
    if (FAILED(hr) || !automation)
        return util::Error(win::hresult_text("CUIAutomation could not be created", hr));
    return automation;
}

bool ours(HWND hwnd) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    return pid == ::GetCurrentProcessId();
}

}  // namespace

WindowsAccessibility::WindowsAccessibility(bool skip_own_windows)
    : skip_own_windows_(skip_own_windows) {
    win::ComScope com;
    auto automation = create_automation();
    use_uia_ = static_cast<bool>(automation);
    if (!automation) {
        fallback_reason_ = automation.error().message;
        util::log_info(kTarget, "UI Automation is not available, reading windows through MSAA",
                       {{"reason", fallback_reason_}});
    }
}

std::string WindowsAccessibility::name() const {
    return use_uia_ ? "UI Automation" : "MSAA (" + fallback_reason_ + ")";
}

util::Result<HWND> WindowsAccessibility::window_in_front() const {
    HWND hwnd = ::GetForegroundWindow();
    if (skip_own_windows_) {
        // Down the stack of top-level windows to the first shown one of another program.
        while (hwnd && (ours(hwnd) || !::IsWindowVisible(hwnd)))
            hwnd = ::GetWindow(hwnd, GW_HWNDNEXT);
    }
    if (!hwnd) return util::Error("no window is in front");
    return hwnd;
}

util::Result<UiWindow> WindowsAccessibility::foreground_window(int max_depth) {
    auto hwnd = window_in_front();
    if (!hwnd) return hwnd.error();
    win::ComScope com;
    if (use_uia_) {
        auto automation = create_automation();
        if (!automation) return automation.error();
        return win::uia_window(*automation->get(), *hwnd, max_depth);
    }
    return win::msaa_window(*hwnd, max_depth);
}

util::Result<std::optional<UiElement>> WindowsAccessibility::focused_element() {
    win::ComScope com;
    if (use_uia_) {
        auto automation = create_automation();
        if (!automation) return automation.error();
        return win::uia_focused_element(
            *automation->get(), skip_own_windows_ ? static_cast<int>(::GetCurrentProcessId()) : 0);
    }
    auto hwnd = window_in_front();
    if (!hwnd) return std::optional<UiElement>{};
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(*hwnd, nullptr), &gui))
        return util::Error(win::last_error_text("could not find the focus"));
    return win::msaa_focused_element(gui.hwndFocus);
}

}  // namespace ruvo::platform
