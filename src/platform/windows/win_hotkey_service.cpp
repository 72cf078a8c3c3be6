#include "platform/windows/win_hotkey_service.hpp"

#include <windows.h>

#include <array>
#include <cctype>
#include <string_view>

#include "platform/windows/message_thread.hpp"
#include "platform/windows/win_error.hpp"
#include "util/text.hpp"

namespace ruvo::platform {
namespace {

struct NamedVk {
    std::string_view name;
    unsigned vk;
};

constexpr std::array kKeys{
    NamedVk{"space", VK_SPACE},    NamedVk{"enter", VK_RETURN},  NamedVk{"return", VK_RETURN},
    NamedVk{"tab", VK_TAB},        NamedVk{"escape", VK_ESCAPE}, NamedVk{"esc", VK_ESCAPE},
    NamedVk{"backspace", VK_BACK}, NamedVk{"delete", VK_DELETE}, NamedVk{"insert", VK_INSERT},
    NamedVk{"home", VK_HOME},      NamedVk{"end", VK_END},       NamedVk{"pageup", VK_PRIOR},
    NamedVk{"pagedown", VK_NEXT},  NamedVk{"up", VK_UP},         NamedVk{"down", VK_DOWN},
    NamedVk{"left", VK_LEFT},      NamedVk{"right", VK_RIGHT},
};

// How often a held shortcut's key is looked at to tell its release.
constexpr UINT kReleasePollMs = 25;

}  // namespace

util::Result<WinAccelerator> parse_win_accelerator(const std::string& text) {
    WinAccelerator acc;
    const auto parts = util::split(text, '+');
    if (parts.empty() || util::trim(text).empty()) return util::Error("empty shortcut");
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string part(util::trim(parts[i]));
        const std::string lower = util::ascii_lower(part);
        if (i + 1 < parts.size()) {
            if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" ||
                lower == "control") {
                acc.modifiers |= MOD_CONTROL;
            } else if (lower == "shift") {
                acc.modifiers |= MOD_SHIFT;
            } else if (lower == "alt" || lower == "option") {
                acc.modifiers |= MOD_ALT;
            } else if (lower == "super" || lower == "win" || lower == "meta" || lower == "cmd" ||
                       lower == "command") {
                acc.modifiers |= MOD_WIN;
            } else {
                return util::Error("unknown modifier '" + part + "' in shortcut '" + text + "'");
            }
            continue;
        }
        if (part.empty()) return util::Error("shortcut '" + text + "' has no key");
        if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
            // The virtual-key codes of letters and digits are their upper-case ASCII codes.
            acc.vk = static_cast<unsigned>(std::toupper(static_cast<unsigned char>(part[0])));
            continue;
        }
        if (lower.size() >= 2 && lower[0] == 'f' &&
            lower.find_first_not_of("0123456789", 1) == std::string::npos && lower.size() <= 3) {
            const int n = std::stoi(lower.substr(1));
            if (n >= 1 && n <= 24) {
                acc.vk = static_cast<unsigned>(VK_F1 + n - 1);
                continue;
            }
        }
        for (const auto& k : kKeys) {
            if (lower == k.name) acc.vk = k.vk;
        }
        if (acc.vk == 0)
            return util::Error("unknown key '" + part + "' in shortcut '" + text + "'");
    }
    return acc;
}

Win32HotkeyService::Win32HotkeyService()
    : thread_(std::make_unique<win::MessageThread>(
          [this](unsigned m, std::uintptr_t w, std::intptr_t l) { on_message(m, w, l); })) {}

Win32HotkeyService::~Win32HotkeyService() {
    (void)thread_->call([this] {
        for (auto& [id, b] : bindings_) {
            ::UnregisterHotKey(nullptr, id);
            if (b.release_timer) ::KillTimer(nullptr, b.release_timer);
        }
        bindings_.clear();
    });
    thread_.reset();
}

util::Result<void> Win32HotkeyService::register_hotkey(const std::string& accelerator,
                                                       std::function<void(bool)> handler) {
    auto keys = parse_win_accelerator(accelerator);
    if (!keys) return keys.error();
    auto r = thread_->call([&]() -> util::Result<void> {
        const int id = next_id_;
        // Without MOD_NOREPEAT a held shortcut would fire again and again.
        if (!::RegisterHotKey(nullptr, id, keys->modifiers | MOD_NOREPEAT, keys->vk)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HOTKEY_ALREADY_REGISTERED)
                return util::Error("the shortcut " + accelerator +
                                   " is already taken by another program");
            return util::Error(win::error_text("could not register " + accelerator, error));
        }
        ++next_id_;
        bindings_[id] = Binding{*keys, std::move(handler), 0};
        return {};
    });
    if (!r) return r.error();
    return *r;
}

void Win32HotkeyService::on_message(unsigned message, std::uintptr_t wparam, std::intptr_t) {
    if (message == WM_HOTKEY) {
        auto it = bindings_.find(static_cast<int>(wparam));
        if (it == bindings_.end()) return;
        Binding& b = it->second;
        // With MOD_NOREPEAT another report is another press: the key went up in between,
        // whether or not its state showed it (Wine's does not, for keys pressed while none of
        // its windows has the focus).
        if (b.release_timer) {
            ::KillTimer(nullptr, b.release_timer);
            b.release_timer = 0;
            b.handler(false);
        }
        b.release_timer = ::SetTimer(nullptr, 0, kReleasePollMs, nullptr);
        b.handler(true);
        return;
    }
    if (message == WM_TIMER) {
        for (auto& [id, b] : bindings_) {
            if (b.release_timer != wparam) continue;
            if (::GetAsyncKeyState(static_cast<int>(b.keys.vk)) & 0x8000) return;
            ::KillTimer(nullptr, b.release_timer);
            b.release_timer = 0;
            b.handler(false);
            return;
        }
    }
}

}  // namespace ruvo::platform
