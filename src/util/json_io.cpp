#include "util/json_io.hpp"

#include "util/file_io.hpp"
#include "util/text.hpp"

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
            const int len = utf8_sequence_at(s, i);
            if (len > 0) {
                i += static_cast<std::size_t>(len);
                continue;
            }
            flush(i);
            out += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-len);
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
