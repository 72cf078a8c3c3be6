#pragma once
// Text cuts and small string helpers shared by every module. All texts are UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::util {

// Cut at the last character boundary at or below `max_bytes` and append "…" when
// anything was cut; otherwise the text unchanged.
std::string truncate_text(std::string_view text, std::size_t max_bytes);

// The first `n` characters (Unicode scalar values), nothing appended.
// `text` in double quotes, with \" \\ \n \r and \t escaped and every other byte kept.
std::string quote_escaped(std::string_view text);

// The backslash escape of a double quote, backslash, line feed, carriage return or tab; empty
// for any other byte.
std::string_view common_escape(char c);

std::string take_chars(std::string_view text, std::size_t n);

// Number of characters (Unicode scalar values); malformed bytes count one each.
std::size_t char_count(std::string_view text);

// Largest index <= pos that is not inside a multi-byte sequence.
std::size_t floor_char_boundary(std::string_view text, std::size_t pos);

// Unicode white space at both ends removed (ASCII blanks plus the common Unicode spaces).
std::string_view trim(std::string_view text);

// Only ASCII letters change case.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

std::vector<std::string> split(std::string_view text, char sep);
// The items with `sep` between each two.
std::string join(const std::vector<std::string>& items, std::string_view sep);

bool is_valid_utf8(std::string_view text);

// Whether two secrets (tokens) are equal, in a time that depends on their length only, not on
// where they first differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// At text[i]: the length of a well-formed UTF-8 sequence, or minus the length of its longest
// ill-formed prefix (at least 1), which stands for one U+FFFD (the Unicode practice).
int utf8_sequence_at(std::string_view text, std::size_t i);

// The text with every ill-formed part replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Appends the code point `c` (at most U+10FFFF) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace ruvo::util
