// Pages in legacy character sets read as UTF-8 through the system's tables, with the same
// text on Linux (iconv) and Windows (code pages).
#include "platform/os/charset.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo::os {
namespace {

TEST(Charset, ConvertsTheSetsPagesDeclare) {
    struct Case {
        const char* charset;
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2\x2C\x20\xEC\xE8\xF0", "Привет, мир"},
        {"KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},  // names in any case
        {"iso-8859-2", "\xA3\xF3\x64\xBC\x20\xBF\xF3\xB3\x77", "Łódź żółw"},
        {"iso-8859-7", "\xC5\xEB\xEB\xE7\xED\xE9\xEA\xDC", "Ελληνικά"},
        {"windows-1252", "\x93q\x94 \x80\x35", "“q” €5"},
        {"Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67",
         "日本語のテキスト"},
        {"gbk", "\xD6\xD0\xCE\xC4\xCD\xF8\xD2\xB3\x81\x40", "中文网页丂"},  // 丂: GBK, not GB2312
        {"big5", "\xA4\xA4\xA4\xE5\xBA\xF4\xAD\xB6", "中文網頁"},
        {"euc-kr", "\xC7\xD1\xB1\xB9\xBE\xEE", "한국어"},
        {"utf-16le", std::string("a\0\xE9\0\x3D\xD8\x00\xDE", 8), "aé😀"},
        {"utf-16be", std::string("\0a\0\xE9\xD8\x3D\xDE\x00", 8), "aé😀"},
        {"utf-16", std::string("\xFE\xFF\0a", 4), "a"},  // the byte order mark decides
        {"windows-1251", "", ""},
    };
    for (const auto& c : cases) {
        const auto text = charset_to_utf8(c.bytes, c.charset);
        ASSERT_TRUE(text.has_value()) << c.charset;
        EXPECT_EQ(*text, c.text) << c.charset;
    }
}

TEST(Charset, RefusesNamesItDoesNotKnow) {
    for (const char* name : {"no-such-charset", "", "windows-99999"})
        EXPECT_FALSE(charset_to_utf8("abc", name).has_value()) << '"' << name << '"';
}

}  // namespace
}  // namespace ruvo::os
