#include <iconv.h>

#include <cerrno>

#include "platform/os/charset.hpp"

namespace ruvo::os {

std::optional<std::string> charset_to_utf8(std::string_view bytes, std::string_view charset) {
    // iconv reads an empty name as the locale's set: no name is no known set here.
    if (charset.empty()) return std::nullopt;
    const std::string name(charset);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buf[4096];
    while (in_left > 0) {
        char* o = buf;
        std::size_t o_left = sizeof buf;
        const std::size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf, sizeof buf - o_left);
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // EILSEQ or a sequence cut short at the end: mark it and go on after one byte.
            out += "\xEF\xBF\xBD";
            ++in;
            --in_left;
        }
    }
    // A stateful set (ISO-2022-JP) may still owe the return to its initial state.
    char* o = buf;
    std::size_t o_left = sizeof buf;
    if (iconv(cd, nullptr, nullptr, &o, &o_left) != static_cast<std::size_t>(-1))
        out.append(buf, sizeof buf - o_left);
    iconv_close(cd);
    return out;
}

}  // namespace ruvo::os
