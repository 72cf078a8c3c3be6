/*
 * Helpers for UTF-8 text held as bytes: cutting, counting, trimming, splitting, checking,
 * repairing, escaping and encoding. Two decoders serve them. The lenient decode_one counts a
 * malformed byte as one character and drives trim, take_chars and char_count; the strict
 * utf8_sequence_at accepts only well-formed sequences and drives is_valid_utf8 and to_valid_utf8.
 * No state is kept between calls.
 */
#include "util/text.hpp"

#include <cstdint>

namespace ruvo::util {
namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the sequence starting with lead byte c, or 1 for a stray byte.
std::size_t sequence_length(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

// Decodes one scalar at text[i]; returns its length (1 for malformed input) and sets cp.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& cp) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = sequence_length(c);
    // A sequence cut off by the end of the text counts as a single byte, which also keeps the loop
    // below inside the text.
    if (len == 1 || i + len > text.size()) {
        cp = c;
        return 1;
    }
    // The mask keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask
    // 0x0F, so v goes from 0x2 to 0x82 to 0x20AC.
    char32_t v = c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(text[i + k]);
        if (!is_continuation(cc)) {
            cp = c;
            return 1;
        }
        v = (v << 6) | (cc & 0x3F);
    }
    cp = v;
    return len;
}

bool is_unicode_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            // The range stops before U+200B, the zero-width space, which is therefore not trimmed.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

// Steps back from the middle of a character to its lead byte, so a cut at the result never splits
// valid UTF-8. In "é" (C3 A9) position 1 becomes 0.
std::size_t floor_char_boundary(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    while (pos > 0 && is_continuation(static_cast<unsigned char>(text[pos]))) --pos;
    return pos;
}

// The ellipsis comes on top of max_bytes, so the result can be up to three bytes longer. "cafés"
// is 6 bytes; with a limit of 4 the cut falls inside the é, moves back to 3 and gives "caf…".
std::string truncate_text(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::string out(text.substr(0, floor_char_boundary(text, max_bytes)));
    out += "\xE2\x80\xA6";
    return out;
}

// Characters are code points: a letter followed by a combining accent counts as two.
std::string take_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        char32_t cp;
        i += decode_one(text, i, cp);
    }
    return std::string(text.substr(0, i));
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        char32_t cp;
        i += decode_one(text, i, cp);
    }
    return count;
}

// The result is a view into `text` and is valid only as long as the caller's buffer.
std::string_view trim(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size()) {
        char32_t cp;
        std::size_t len = decode_one(text, b, cp);
        if (!is_unicode_space(cp)) break;
        b += len;
    }
    std::size_t e = text.size();
    while (e > b) {
        // Finds the lead byte of the last character, so that a space of several bytes such as
        // U+3000 is recognised and removed whole.
        std::size_t start = floor_char_boundary(text, e - 1);
        char32_t cp;
        decode_one(text, start, cp);
        if (!is_unicode_space(cp)) break;
        e = start;
    }
    return text.substr(b, e - b);
}

// Bytes outside A to Z stay as they are, whatever the locale, so UTF-8 sequences remain intact.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

// Returns the length of the well-formed sequence at i, or minus the number of bytes to skip as one
// bad unit. E2 82 41 gives -2, because the third byte cannot continue the sequence and is left to
// be read on its own. The result is never 0, so loops that add its size always advance. i must be
// less than text.size().
int utf8_sequence_at(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c == 0xE0) {
        need = 2, lo = 0xA0;  // no overlong forms
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        need = 2;
    } else if (c == 0xED) {
        need = 2, hi = 0x9F;  // no surrogates
    } else if (c == 0xF0) {
        need = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        need = 3;
    } else if (c == 0xF4) {
        need = 3, hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= text.size()) return -static_cast<int>(j - i);
        auto b = static_cast<unsigned char>(text[j]);
        if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF)) return -static_cast<int>(j - i);
    }
    return need + 1;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        int len = utf8_sequence_at(text, i);
        if (len < 0) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

// Good bytes are copied in runs, and each bad unit becomes one U+FFFD: "a", E2 82, "b" gives "a",
// a single U+FFFD and "b".
std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < bytes.size();) {
        int len = utf8_sequence_at(bytes, i);
        if (len > 0) {
            i += static_cast<std::size_t>(len);
            continue;
        }
        out.append(bytes.substr(run, i - run));
        out += "\xEF\xBF\xBD";
        i += static_cast<std::size_t>(-len);
        run = i;
    }
    out.append(bytes.substr(run));
    return out;
}

// An empty result means that the character needs no escape; quote_escaped relies on this to copy
// it unchanged.
std::string_view common_escape(char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return {};
    }
}

std::string quote_escaped(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const std::string_view escape = common_escape(c);
        if (escape.empty()) {
            out += c;
        } else {
            out += escape;
        }
    }
    return out + "\"";
}

// Differing bits gather in diff over the full length, so the time taken does not depend on where
// the first difference lies. Unequal lengths return at once.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // volatile: the compiler may not end the loop at the first difference.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The reverse of the decoding above: U+20AC gives E2 82 AC. The value is not checked, so keeping
// out surrogates and anything above U+10FFFF is up to the caller.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace ruvo::util
