#include "util/json_io.hpp"

#include "util/file_io.hpp"

namespace ruvo::util {

Result<Json> read_json_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return text.error();
    Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return Error("malformed JSON in " + path.string());
    return value;
}

std::string dump_json(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Result<void> write_json_file(const std::filesystem::path& path, const Json& value) {
    return write_file_atomic(path, dump_json(value, 2));
}

}  // namespace ruvo::util

namespace ruvo::util {

void append_json_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t run = 0;  // start of the pending run of bytes copied as they are
    std::size_t i = 0;
    auto flush = [&](std::size_t end) {
        if (end > run) out.append(s.data() + run, end - run);
    };
    while (i < n) {
        const unsigned char c = p[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // Copy a well-formed sequence. A broken one becomes one U+FFFD per maximal
            // well-formed prefix (the Unicode practice, and what dump_json does).
            std::size_t len = 0;
            unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
            if (c >= 0xC2 && c <= 0xDF) len = 2;
            else if (c == 0xE0) { len = 3; lo = 0xA0; }
            else if (c == 0xED) { len = 3; hi = 0x9F; }
            else if (c >= 0xE1 && c <= 0xEF) len = 3;
            else if (c == 0xF0) { len = 4; lo = 0x90; }
            else if (c == 0xF4) { len = 4; hi = 0x8F; }
            else if (c >= 0xF1 && c <= 0xF3) len = 4;
            std::size_t k = 1;
            while (k < len && i + k < n) {
                const unsigned char b = p[i + k];
                const bool fits = k == 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
                if (!fits) break;
                ++k;
            }
            if (len != 0 && k == len) {
                i += len;
                continue;
            }
            flush(i);
            out += "\xEF\xBF\xBD";
            i += k;
            run = i;
            continue;
        }
        flush(i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
        }
        run = ++i;
    }
    flush(n);
    out += '"';
}

}  // namespace ruvo::util
