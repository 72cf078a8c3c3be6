/*
 * Turns key names and UTF-8 text into X keysyms, and pointer buttons into Linux input codes.
 * Single characters and whole texts go through the same decoder and the same character lookup, so
 * both treat line breaks and tabs alike; named keys come from a fixed table, with function keys
 * worked out from their number. Nothing here keeps state between calls.
 */
#include "platform/wayland/key_symbols.hpp"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

namespace ruvo::platform {
namespace {

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 18> kNamed = {{
    {"control", XKB_KEY_Control_L},
    {"alt", XKB_KEY_Alt_L},
    {"shift", XKB_KEY_Shift_L},
    {"super", XKB_KEY_Super_L},
    {"enter", XKB_KEY_Return},
    {"tab", XKB_KEY_Tab},
    {"escape", XKB_KEY_Escape},
    {"space", XKB_KEY_space},
    {"backspace", XKB_KEY_BackSpace},
    {"delete", XKB_KEY_Delete},
    {"up", XKB_KEY_Up},
    {"down", XKB_KEY_Down},
    {"left", XKB_KEY_Left},
    {"right", XKB_KEY_Right},
    {"home", XKB_KEY_Home},
    {"end", XKB_KEY_End},
    {"pageup", XKB_KEY_Prior},
    {"pagedown", XKB_KEY_Next},
}};

// One UTF-8 character at `at`, advancing it; nothing when the bytes are not UTF-8.
std::optional<char32_t> next_char(std::string_view text, std::size_t& at) {
    // Callers must pass `at` below the text's size, since this byte is read unchecked; on failure
    // `at` stays where it was.
    const auto b0 = static_cast<unsigned char>(text[at]);
    // The lead byte's high bits give the length; 0 marks a byte that cannot start a character,
    // such as a stray continuation byte.
    int len = b0 < 0x80           ? 1
              : (b0 >> 5) == 0x6  ? 2
              : (b0 >> 4) == 0xE  ? 3
              : (b0 >> 3) == 0x1E ? 4
                                  : 0;
    if (len == 0 || at + len > text.size()) return std::nullopt;
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[at + i]);
        if ((b >> 6) != 0x2) return std::nullopt;
        // Each continuation byte adds six bits: for C3 A9 the lead leaves 0x03, and (0x03 << 6) |
        // 0x29 gives 0xE9, é.
        c = (c << 6) | (b & 0x3F);
    }
    at += len;
    return c;
}

std::uint32_t keysym_of_char(char32_t c) {
    if (c == '\n' || c == '\r') return XKB_KEY_Return;
    if (c == '\t') return XKB_KEY_Tab;
    return xkb_utf32_to_keysym(c);
}

}  // namespace

std::optional<std::uint32_t> keysym_of(const SynthKey& key) {
    if (key.is_character) {
        std::size_t at = 0;
        if (key.name.empty()) return std::nullopt;
        auto c = next_char(key.name, at);
        // The one character must use up the whole name: "é" passes with its two bytes, "ab" is
        // refused.
        if (!c || at != key.name.size()) return std::nullopt;
        const std::uint32_t sym = keysym_of_char(*c);
        if (sym == XKB_KEY_NoSymbol) return std::nullopt;
        return sym;
    }
    for (const auto& [name, sym] : kNamed)
        if (name == key.name) return sym;
    if (key.name.size() >= 2 && key.name[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < key.name.size(); ++i) {
            if (key.name[i] < '0' || key.name[i] > '9') return std::nullopt;
            n = n * 10 + (key.name[i] - '0');
        }
        // "f5" gives n = 5 and so XKB_KEY_F1 + 4; "f0" and "f13" fall through to nothing.
        if (n >= 1 && n <= 12) return XKB_KEY_F1 + static_cast<std::uint32_t>(n - 1);
    }
    return std::nullopt;
}

util::Result<std::vector<std::uint32_t>> keysyms_of_text(std::string_view text) {
    std::vector<std::uint32_t> out;
    for (std::size_t at = 0; at < text.size();) {
        auto c = next_char(text, at);
        if (!c) return util::Error("the text is not valid UTF-8");
        const std::uint32_t sym = keysym_of_char(*c);
        // One character without a keysym fails the whole text, so no partial list is returned.
        if (sym == XKB_KEY_NoSymbol)
            return util::Error("no key types the character U+" + std::to_string(*c));
        out.push_back(sym);
    }
    return out;
}

std::vector<std::uint32_t> common_keysyms() {
    std::vector<std::uint32_t> out;
    for (const auto& [name, sym] : kNamed) out.push_back(sym);
    for (std::uint32_t f = 0; f < 12; ++f) out.push_back(XKB_KEY_F1 + f);
    // Starts after the space (0x20), which the named keys already supplied, and stops before the
    // control character 0x7f.
    for (char32_t c = 0x21; c < 0x7f; ++c) out.push_back(xkb_utf32_to_keysym(c));
    return out;
}

std::uint32_t button_code(MouseButton button) {
    switch (button) {
        case MouseButton::Middle:
            return BTN_MIDDLE;
        case MouseButton::Right:
            return BTN_RIGHT;
        case MouseButton::Left:
            break;
    }
    return BTN_LEFT;
}

}  // namespace ruvo::platform
