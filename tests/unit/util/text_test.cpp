/*
 * Checks the UTF-8 text helpers: cutting by bytes or by characters, counting, trimming,
 * validation, splitting and ASCII case change. Non-ASCII text is written as byte escapes so that
 * cuts inside a character can be placed exactly. Malformed input is part of the contract for the
 * character-based helpers, which treat a stray byte as one character.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ruvo::util {
namespace {

// U+2026, three bytes in UTF-8. truncate_text adds it on top of the limit, so a cut result may be
// up to three bytes longer than the limit.
const std::string kEllipsis = "\xE2\x80\xA6";

// Shared by two tables with different units: limit is in bytes for truncate_text and in characters
// for take_chars.
struct CutCase {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
};

TEST(TruncateText, CutsAtCharacterBoundaries) {
    // "é" is 2 bytes, "€" 3, "😀" 4.
    const CutCase cases[] = {
        {"short text unchanged", "hello", 10, "hello"},
        {"exactly at the limit unchanged", "hello", 5, "hello"},
        {"ascii cut", "hello world", 5, "hello" + kEllipsis},
        {"zero limit", "abc", 0, kEllipsis},
        {"empty text", "", 0, ""},
        {"limit inside 2-byte char", "a\xC3\xA9z", 2, "a" + kEllipsis},
        {"limit after 2-byte char", "a\xC3\xA9z", 3, "a\xC3\xA9" + kEllipsis},
        {"limit inside 3-byte char", "ab\xE2\x82\xAC", 3, "ab" + kEllipsis},
        {"limit inside 3-byte char, last byte", "ab\xE2\x82\xAC!", 4, "ab" + kEllipsis},
        {"limit inside 4-byte char", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7,
         "\xF0\x9F\x98\x80" + kEllipsis},
        {"multi-byte text fitting exactly", "\xE2\x82\xAC\xE2\x82\xAC", 6,
         "\xE2\x82\xAC\xE2\x82\xAC"},
    };
    // With "a\xC3\xA9z" and limit 2 the cut would fall between C3 and A9, so it moves back to 1
    // and only "a" stays before the ellipsis.
    for (const auto& c : cases) {
        EXPECT_EQ(truncate_text(c.text, c.limit), c.expected) << c.name;
    }
}

TEST(TruncateText, ResultIsValidUtf8ForEveryLimit) {
    const std::string text = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80y\xE2\x82\xAC";
    // The text has 14 bytes, so limits 0 to 13 cut it, while 14 and 15 must return it unchanged.
    for (std::size_t limit = 0; limit <= text.size() + 1; ++limit) {
        std::string out = truncate_text(text, limit);
        EXPECT_TRUE(is_valid_utf8(out)) << "limit " << limit;
        if (limit < text.size()) {
            // Has to be an ASSERT: the subtractions below would wrap around if the result were
            // shorter than the ellipsis.
            ASSERT_TRUE(out.ends_with(kEllipsis)) << "limit " << limit;
            EXPECT_LE(out.size() - kEllipsis.size(), limit);
            EXPECT_TRUE(text.starts_with(out.substr(0, out.size() - kEllipsis.size())));
        } else {
            EXPECT_EQ(out, text);
        }
    }
}

TEST(TakeChars, CountsCharactersNotBytes) {
    const CutCase cases[] = {
        {"fewer characters than n", "abc", 5, "abc"},
        {"ascii", "abcdef", 3, "abc"},
        {"zero", "abc", 0, ""},
        {"mixed widths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", 4,
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"stops before a multi-byte char", "ab\xF0\x9F\x98\x80", 2, "ab"},
        {"stray continuation byte counts as one",
         "\x80"
         "abc",
         2,
         "\x80"
         "a"},
        {"truncated sequence at the end", "ab\xE2\x82", 3, "ab\xE2"},
    };
    // No ellipsis is added here. In "ab\xE2\x82" the incomplete sequence counts byte by byte, so
    // the third character is E2 alone.
    for (const auto& c : cases) {
        EXPECT_EQ(take_chars(c.text, c.limit), c.expected) << c.name;
    }
}

TEST(CharCount, CountsScalarsAndStrayBytes) {
    EXPECT_EQ(char_count(""), 0u);
    EXPECT_EQ(char_count("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);
    EXPECT_EQ(char_count("\xFF\xFE"), 2u);
}

TEST(Trim, RemovesAsciiAndUnicodeBlanks) {
    EXPECT_EQ(trim("  \t a b \r\n"), "a b");
    // The no-break space is C2 A0 and the ideographic space E3 80 80, so trimming has to match
    // whole characters, not single bytes.
    EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("\xC3\xA9"), "\xC3\xA9");  // a letter that ends in a continuation byte stays
}

TEST(Utf8, Validation) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"plain", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"\xC3", false},              // truncated
        {"\x80", false},              // stray continuation
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Split, KeepsEmptyPieces) {
    EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
    // There is always one piece more than separators, so empty text gives one empty piece and not
    // an empty list.
    EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
    EXPECT_EQ(split(",", ','), (std::vector<std::string>{"", ""}));
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
    // The capital C3 89 must not become C3 A9, even though it has a lower-case form in Unicode.
    EXPECT_EQ(ascii_lower("OFF \xC3\x89t\xC3\xA9"), "off \xC3\x89t\xC3\xA9");
    EXPECT_EQ(ascii_upper("warn1"), "WARN1");
}

}  // namespace
}  // namespace ruvo::util
