#include "platform/windows/send_input_synth.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/windows/dpi_scope.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_error.hpp"
#include "util/text.hpp"

namespace ruvo::platform {
namespace {

struct NamedVk {
    std::string_view name;
    WORD vk;
    bool extended;
};

constexpr std::array kNamedKeys{
    NamedVk{"control", VK_CONTROL, false},
    NamedVk{"alt", VK_MENU, false},
    NamedVk{"shift", VK_SHIFT, false},
    NamedVk{"super", VK_LWIN, true},
    NamedVk{"enter", VK_RETURN, false},
    NamedVk{"tab", VK_TAB, false},
    NamedVk{"escape", VK_ESCAPE, false},
    NamedVk{"space", VK_SPACE, false},
    NamedVk{"backspace", VK_BACK, false},
    NamedVk{"delete", VK_DELETE, true},
    NamedVk{"up", VK_UP, true},
    NamedVk{"down", VK_DOWN, true},
    NamedVk{"left", VK_LEFT, true},
    NamedVk{"right", VK_RIGHT, true},
    NamedVk{"home", VK_HOME, true},
    NamedVk{"end", VK_END, true},
    NamedVk{"pageup", VK_PRIOR, true},
    NamedVk{"pagedown", VK_NEXT, true},
};

INPUT key_input(const WinKeyStroke& s, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    if (s.vk != 0) {
        in.ki.wVk = s.vk;
        in.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(s.vk, MAPVK_VK_TO_VSC));
        in.ki.dwFlags = s.extended ? KEYEVENTF_EXTENDEDKEY : 0;
    } else {
        in.ki.wScan = s.unit;
        in.ki.dwFlags = KEYEVENTF_UNICODE;
    }
    if (up) in.ki.dwFlags |= KEYEVENTF_KEYUP;
    return in;
}

util::Result<void> send(std::vector<INPUT>& inputs, const char* what) {
    if (inputs.empty()) return {};
    const UINT sent = ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    if (sent != inputs.size()) {
        const DWORD error = ::GetLastError();
        // A window of a program running with higher rights blocks our input without an error
        // code of its own.
        if (error == 0)
            return util::Error(std::string(what) +
                               " was blocked: the window in front runs with higher rights");
        return util::Error(win::error_text(std::string(what) + " was not delivered", error));
    }
    return {};
}

VirtualDesktop virtual_desktop() {
    return {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
            ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

class SendInputSession final : public InputSession {
  public:
    ~SendInputSession() override {
        std::vector<INPUT> ups;
        for (auto it = held_.rbegin(); it != held_.rend(); ++it)
            ups.push_back(key_input(*it, true));
        (void)send(ups, "releasing the keys");
    }

    util::Result<PhysicalPoint> cursor_position() override {
        win::PhysicalPixels physical;
        POINT p{};
        if (!::GetCursorPos(&p))
            return util::Error(win::last_error_text("could not read the pointer's position"));
        return PhysicalPoint{p.x, p.y};
    }

    util::Result<void> move_to(int x, int y) override {
        win::PhysicalPixels physical;
        const VirtualDesktop desk = virtual_desktop();
        auto abs = absolute_coordinates(desk, x, y);
        if (!abs) {
            return util::Error("the point (" + std::to_string(x) + ", " + std::to_string(y) +
                               ") is off the desktop (" + std::to_string(desk.left) + ", " +
                               std::to_string(desk.top) + ", " + std::to_string(desk.width) + "x" +
                               std::to_string(desk.height) + ")");
        }
        std::vector<INPUT> in(1);
        in[0].type = INPUT_MOUSE;
        in[0].mi.dx = abs->first;
        in[0].mi.dy = abs->second;
        in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
        if (auto r = send(in, "the pointer move"); !r) return r;
        // The system moves the pointer on its own input thread: wait until it shows there, so
        // that a click after this lands where it was asked to.
        POINT p{};
        for (int i = 0; i < 50; ++i) {
            if (::GetCursorPos(&p) && std::abs(p.x - x) <= 1 && std::abs(p.y - y) <= 1) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return util::Error("the pointer did not move to (" + std::to_string(x) + ", " +
                           std::to_string(y) + "): it is at (" + std::to_string(p.x) + ", " +
                           std::to_string(p.y) + ")");
    }

    util::Result<void> click(MouseButton button) override {
        DWORD down = MOUSEEVENTF_LEFTDOWN, up = MOUSEEVENTF_LEFTUP;
        if (button == MouseButton::Right) down = MOUSEEVENTF_RIGHTDOWN, up = MOUSEEVENTF_RIGHTUP;
        if (button == MouseButton::Middle) down = MOUSEEVENTF_MIDDLEDOWN, up = MOUSEEVENTF_MIDDLEUP;
        std::vector<INPUT> in(2);
        in[0].type = in[1].type = INPUT_MOUSE;
        in[0].mi.dwFlags = down;
        in[1].mi.dwFlags = up;
        return send(in, "the click");
    }

    util::Result<void> type_text(std::string_view text) override {
        if (!util::is_valid_utf8(text)) return util::Error("the text to type is not valid UTF-8");
        const auto strokes = typing_strokes(text);
        std::vector<INPUT> in;
        in.reserve(strokes.size() * 2);
        for (const auto& s : strokes) {
            in.push_back(key_input(s, false));
            in.push_back(key_input(s, true));
        }
        return send(in, "the typing");
    }

    util::Result<void> key_down(const SynthKey& key) override {
        auto stroke = win_key_stroke(key);
        if (!stroke) return util::Error("no key '" + key.name + "' on this keyboard");
        std::vector<INPUT> in{key_input(*stroke, false)};
        if (auto r = send(in, "the key press"); !r) return r;
        held_.push_back(*stroke);
        return {};
    }

    util::Result<void> key_up(const SynthKey& key) override {
        auto stroke = win_key_stroke(key);
        if (!stroke) return util::Error("no key '" + key.name + "' on this keyboard");
        std::vector<INPUT> in{key_input(*stroke, true)};
        if (auto r = send(in, "the key release"); !r) return r;
        if (auto it = std::find(held_.rbegin(), held_.rend(), *stroke); it != held_.rend())
            held_.erase(std::next(it).base());
        return {};
    }

    util::Result<void> scroll(int vertical_notches, int horizontal_notches) override {
        std::vector<INPUT> in;
        if (vertical_notches != 0) {
            INPUT v{};
            v.type = INPUT_MOUSE;
            v.mi.dwFlags = MOUSEEVENTF_WHEEL;
            // The wheel's positive direction is away from the user: up.
            v.mi.mouseData = static_cast<DWORD>(-vertical_notches * WHEEL_DELTA);
            in.push_back(v);
        }
        if (horizontal_notches != 0) {
            INPUT h{};
            h.type = INPUT_MOUSE;
            h.mi.dwFlags = MOUSEEVENTF_HWHEEL;
            h.mi.mouseData = static_cast<DWORD>(horizontal_notches * WHEEL_DELTA);
            in.push_back(h);
        }
        return send(in, "the scroll");
    }

  private:
    std::vector<WinKeyStroke> held_;
};

}  // namespace

std::optional<WinKeyStroke> win_key_stroke(const SynthKey& key) {
    if (!key.is_character) {
        for (const auto& k : kNamedKeys) {
            if (key.name == k.name) return WinKeyStroke{k.vk, k.extended, 0};
        }
        if (key.name.size() >= 2 && key.name[0] == 'f') {
            int n = 0;
            for (char c : key.name.substr(1)) {
                if (c < '0' || c > '9') return std::nullopt;
                n = n * 10 + (c - '0');
            }
            if (n >= 1 && n <= 24) return WinKeyStroke{static_cast<std::uint16_t>(VK_F1 + n - 1)};
        }
        return std::nullopt;
    }
    const std::wstring wide = os::win::utf16_of(key.name);
    if (wide.empty()) return std::nullopt;
    if (wide.size() == 1) {
        const SHORT scan = ::VkKeyScanW(wide[0]);
        // Low byte the key, high byte the shift state it needs: a character that needs Shift
        // or AltGr ("!", "@" on many layouts) is sent as the character, since the key alone
        // would type another one.
        if (scan != -1 && (scan >> 8) == 0)
            return WinKeyStroke{static_cast<std::uint16_t>(scan & 0xFF), false, 0};
    }
    if (wide.size() != 1) return std::nullopt;  // a key is one press: no surrogate pairs here
    return WinKeyStroke{0, false, static_cast<std::uint16_t>(wide[0])};
}

std::vector<WinKeyStroke> typing_strokes(std::string_view text) {
    const std::wstring wide = os::win::utf16_of(text);
    std::vector<WinKeyStroke> out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const wchar_t c = wide[i];
        if (c == L'\r' || c == L'\n') {
            if (c == L'\r' && i + 1 < wide.size() && wide[i + 1] == L'\n') ++i;
            out.push_back(WinKeyStroke{VK_RETURN, false, 0});
        } else if (c == L'\t') {
            out.push_back(WinKeyStroke{VK_TAB, false, 0});
        } else {
            out.push_back(WinKeyStroke{0, false, static_cast<std::uint16_t>(c)});
        }
    }
    return out;
}

std::optional<std::pair<int, int>> absolute_coordinates(const VirtualDesktop& d, int x, int y) {
    if (d.width <= 0 || d.height <= 0) return std::nullopt;
    if (x < d.left || y < d.top || x >= d.left + d.width || y >= d.top + d.height)
        return std::nullopt;
    // The system maps a coordinate n to the pixel n * extent / 65536: aim at the middle of the
    // pixel, so that either rounding of that product lands on it.
    auto scale = [](int offset, int extent) {
        const long long n = (2LL * offset + 1) * 65536 / (2LL * extent);
        return static_cast<int>(n < 65535 ? n : 65535);
    };
    return std::pair{scale(x - d.left, d.width), scale(y - d.top, d.height)};
}

util::Result<std::unique_ptr<InputSession>> SendInputSynth::open() {
    return std::unique_ptr<InputSession>(std::make_unique<SendInputSession>());
}

}  // namespace ruvo::platform
