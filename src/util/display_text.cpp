#include "util/display_text.hpp"

#include <vector>

#include "util/text.hpp"

namespace ruvo::util {
namespace {

// One code point of valid UTF-8 at `i`, its length in `len`; invalid bytes give U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (b < 0x80) {
        len = 1;
        return b;
    }
    if (b >= 0xC2 && b < 0xE0 && cont(1)) {
        len = 2;
        return (char32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    }
    if (b >= 0xE0 && b < 0xF0 && cont(1) && cont(2)) {
        len = 3;
        const char32_t c = (char32_t(b & 0x0F) << 12) |
                           (char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                           (static_cast<unsigned char>(s[i + 2]) & 0x3F);
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) return c;
    }
    if (b >= 0xF0 && b < 0xF5 && cont(1) && cont(2) && cont(3)) {
        len = 4;
        const char32_t c = (char32_t(b & 0x07) << 18) |
                           (char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3F) << 12) |
                           (char32_t(static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6) |
                           (static_cast<unsigned char>(s[i + 3]) & 0x3F);
        if (c >= 0x10000 && c <= 0x10FFFF) return c;
    }
    len = 1;
    return 0xFFFD;
}

bool is_line_break(char32_t c) {
    return c == '\n' || c == 0x2028 || c == 0x2029;
}

// Characters that show as empty space, or as nothing at all.
bool is_blank(char32_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200D) || c == 0x202F || c == 0x205F ||
           c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

std::string collapsed(std::string_view action) {
    std::vector<char32_t> cps;
    for (std::size_t i = 0, len = 0; i < action.size(); i += len)
        cps.push_back(next_code_point(action, i, len));
    std::string out;
    for (std::size_t i = 0; i < cps.size();) {
        if (!is_blank(cps[i]) && !is_line_break(cps[i])) {
            append_utf8(out, cps[i++]);
            continue;
        }
        const std::size_t start = i;
        std::size_t blanks = 0;
        std::size_t breaks = 0;
        for (; i < cps.size() && (is_blank(cps[i]) || is_line_break(cps[i])); ++i)
            (is_line_break(cps[i]) ? breaks : blanks) += 1;
        if (breaks > kShownLineBreakRun) {
            out += "\n[" + std::to_string(breaks) + " line breaks]\n";
        } else if (blanks > kShownBlankRun) {
            out += " [" + std::to_string(blanks) + " blanks";
            out += breaks > 0 ? ", " + std::to_string(breaks) + " line breaks] " : "] ";
        } else {
            // Short runs stay, shown as the plain blanks and line breaks they stand for.
            for (std::size_t j = start; j < i; ++j) out += is_line_break(cps[j]) ? '\n' : ' ';
        }
    }
    return out;
}

}  // namespace

std::string action_for_display(std::string_view action, std::size_t max_chars) {
    std::string shown = collapsed(action);
    const std::size_t total = char_count(shown);
    if (total <= max_chars) return shown;
    const std::size_t tail = max_chars / 3;
    const std::size_t head = max_chars - tail;
    const std::string start = take_chars(shown, head);
    // The end: the last `tail` characters.
    std::size_t at = shown.size();
    for (std::size_t n = 0; n < tail && at > 0;) {
        --at;
        if ((static_cast<unsigned char>(shown[at]) & 0xC0) != 0x80) ++n;
    }
    return start + " [… " + std::to_string(total - head - tail) + " more characters …] " +
           shown.substr(at);
}

}  // namespace ruvo::util
