#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/os/charset.hpp"
#include "platform/windows/utf16.hpp"

namespace ruvo::os {
namespace {

struct CodePage {
    std::string_view name;
    UINT page;
};

// The names pages use for the sets Windows has code pages for (lower case).
constexpr CodePage kCodePages[] = {
    {"big5", 950},           {"big5-hkscs", 950},    {"cp1250", 1250},
    {"cp1251", 1251},        {"cp1252", 1252},       {"cp1253", 1253},
    {"cp1254", 1254},        {"cp1255", 1255},       {"cp1256", 1256},
    {"cp1257", 1257},        {"cp1258", 1258},       {"cp866", 866},
    {"cp932", 932},          {"cp936", 936},         {"cp949", 949},
    {"euc-jp", 20932},       {"euc-kr", 949},        {"gb18030", 54936},
    {"gb2312", 936},         {"gbk", 936},           {"ibm866", 866},
    {"iso-2022-jp", 50220},  {"iso-8859-1", 28591},  {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},  {"iso-8859-2", 28592},  {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},   {"iso-8859-5", 28595},  {"iso-8859-6", 28596},
    {"iso-8859-7", 28597},   {"iso-8859-8", 28598},  {"iso-8859-8-i", 38598},
    {"iso-8859-9", 28599},   {"koi8-r", 20866},      {"koi8-u", 21866},
    {"ks_c_5601-1987", 949}, {"latin1", 28591},      {"macintosh", 10000},
    {"ms_kanji", 932},       {"shift_jis", 932},     {"sjis", 932},
    {"windows-1250", 1250},  {"windows-1251", 1251}, {"windows-1252", 1252},
    {"windows-1253", 1253},  {"windows-1254", 1254}, {"windows-1255", 1255},
    {"windows-1256", 1256},  {"windows-1257", 1257}, {"windows-1258", 1258},
    {"windows-31j", 932},    {"windows-874", 874},   {"x-mac-cyrillic", 10007},
    {"x-sjis", 932},
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// UTF-16 has no code page MultiByteToWideChar converts from; its units are read here. A unit
// left over at the end (an odd byte count) becomes U+FFFD, as do unpaired surrogates (in the
// conversion to UTF-8).
std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
    std::wstring units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<wchar_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    }
    std::string out = win::utf8_of(units);
    if (bytes.size() % 2 != 0) out += "\xEF\xBF\xBD";
    return out;
}

}  // namespace

std::optional<std::string> charset_to_utf8(std::string_view bytes, std::string_view charset) {
    const std::string name = lower(charset);
    if (name == "utf-16le") return utf16_to_utf8(bytes, false);
    if (name == "utf-16be") return utf16_to_utf8(bytes, true);
    if (name == "utf-16") {
        // The byte order mark says which; without one, little-endian as Windows writes it.
        if (bytes.starts_with("\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), true);
        if (bytes.starts_with("\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), false);
        return utf16_to_utf8(bytes, false);
    }
    const auto* end = std::end(kCodePages);
    const auto* at = std::find_if(std::begin(kCodePages), end,
                                  [&name](const CodePage& c) { return c.name == name; });
    if (at == end || !::IsValidCodePage(at->page)) return std::nullopt;
    if (bytes.empty()) return std::string();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) bytes = bytes.substr(0, INT_MAX);
    const int size = static_cast<int>(bytes.size());
    const int n = ::MultiByteToWideChar(at->page, 0, bytes.data(), size, nullptr, 0);
    // The system refused the code page (an installation without its tables).
    if (n <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(at->page, 0, bytes.data(), size, wide.data(), n);
    return win::utf8_of(wide);
}

}  // namespace ruvo::os
