#include "util/json_io.hpp"

#include <cstring>
#include <ctime>
#include <limits>

#include "platform/os/calendar.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace ruvo::util {

std::optional<std::filesystem::path> set_aside_corrupt(const std::filesystem::path& path,
                                                       const char* target) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    os::utc_fields(now, utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::filesystem::path aside = path;
    aside += std::string(".corrupt-") + stamp;
    for (int n = 2; std::filesystem::exists(aside, ec); ++n) {
        aside = path;
        aside += std::string(".corrupt-") + stamp + "-" + std::to_string(n);
    }
    std::filesystem::rename(path, aside, ec);
    if (ec) {
        log_warn(target, "unreadable store file could not be moved aside",
                 {{"path", utf8_of(path)}, {"error", ec.message()}});
        return std::nullopt;
    }
    log_warn(target, "unreadable store file moved aside; starting empty",
             {{"path", utf8_of(path)}, {"moved_to", utf8_of(aside)}});
    return aside;
}

bool json_nesting_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            // To the closing quote: one that follows an even run of backslashes.
            for (;;) {
                p = static_cast<const char*>(
                    std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                if (p == nullptr) return true;
                const char* q = p;
                while (q > text.data() && q[-1] == '\\') --q;
                ++p;
                if ((p - 1 - q) % 2 == 0) break;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

Json parse_json(std::string_view text, std::size_t max_depth) {
    if (!json_nesting_within(text, max_depth)) return Json(Json::value_t::discarded);
    return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

Result<Json> read_json_file(const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) return text.error();
    Json value = parse_json(*text);
    if (value.is_discarded()) return Error("malformed JSON in " + utf8_of(path));
    return value;
}

std::string dump_json(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

Result<void> write_json_file(const std::filesystem::path& path, const Json& value) {
    return write_file_atomic_private(path, dump_json(value, 2));
}

}  // namespace ruvo::util

namespace ruvo::util {

// Bytes that need no change are not copied one by one: they stay in a pending run from `run` to
// `i`, and flush() appends them together when an escape, a bad sequence or the end is reached. For
// a"b the quote at index 1 flushes "a", adds the escape and sets `run` to 2; the last flush adds
// "b".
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
            // A negative length tells how many bytes form the bad sequence; they are skipped
            // together and give one U+FFFD.
            i += static_cast<std::size_t>(-len);
            run = i;
            continue;
        }
        flush(i);
        // Only a quote, a backslash or a control byte below 0x20 gets this far. The escapes shared
        // with quote_escaped come first, then the two that only JSON output adds here.
        if (const std::string_view escape = util::common_escape(c); !escape.empty()) {
            out += escape;
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else {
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

namespace ruvo::util {
namespace {

// Absent or null: true with `out` untouched; else `read` decides.
template <typename T, typename Read>
bool read_optional(const Json& j, std::string_view key, std::optional<T>& out, Read read) {
    const Json* m = json_member(j, key);
    if (m == nullptr || m->is_null()) return true;
    auto v = read(*m);
    // A value of the wrong type returns before the assignment, so `out` keeps what it held in that
    // case too.
    if (!v) return false;
    out = std::move(*v);
    return true;
}

// The type of the `read` parameter picks the one-argument overload when a caller passes an
// overloaded name such as json_string.
template <typename T>
std::optional<T> read_member(const Json& j, std::string_view key,
                             std::optional<T> (*read)(const Json&)) {
    const Json* m = json_member(j, key);
    return m == nullptr ? std::nullopt : read(*m);
}

}  // namespace

// The pointer refers into `j`, so it must not be used after `j` is destroyed or the member is
// removed.
const Json* json_member(const Json& j, std::string_view key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

std::optional<std::string> json_string(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::optional<std::string> json_string(const Json& j, std::string_view key) {
    return read_member<std::string>(j, key, json_string);
}

// A member that is present but null, or of another type, gives the fallback just as a missing one
// does.
std::string json_string(const Json& j, std::string_view key, std::string_view fallback) {
    const Json* m = json_member(j, key);
    return m != nullptr && m->is_string() ? m->get<std::string>() : std::string(fallback);
}

std::optional<bool> json_bool(const Json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
}

std::optional<bool> json_bool(const Json& j, std::string_view key) {
    return read_member<bool>(j, key, json_bool);
}

std::optional<std::int64_t> json_int(const Json& v) {
    // The unsigned test has to come first, since is_number_integer() is also true for unsigned
    // values. Without the range check 9223372036854775808, one above the signed maximum, would
    // turn negative.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> json_int(const Json& j, std::string_view key) {
    return read_member<std::int64_t>(j, key, json_int);
}

std::optional<std::uint64_t> json_uint(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // A number set from a signed C++ integer is stored as signed even when it is not negative, so
    // 5 can arrive here and is accepted, while -1 is not.
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> json_uint(const Json& j, std::string_view key) {
    return read_member<std::uint64_t>(j, key, json_uint);
}

std::optional<double> json_number(const Json& j, std::string_view key) {
    const Json* m = json_member(j, key);
    if (m == nullptr || !m->is_number()) return std::nullopt;
    // Integers beyond 2^53 may be rounded, as a double cannot hold all of them exactly.
    return m->get<double>();
}

bool json_optional(const Json& j, std::string_view key, std::optional<std::string>& out) {
    // The lambda names one overload of json_string; the bare name could not be deduced as the
    // `Read` type.
    return read_optional(j, key, out, [](const Json& v) { return json_string(v); });
}

bool json_optional(const Json& j, std::string_view key, std::optional<bool>& out) {
    return read_optional(j, key, out, [](const Json& v) { return json_bool(v); });
}

bool json_optional(const Json& j, std::string_view key, std::optional<std::uint64_t>& out) {
    return read_optional(j, key, out, [](const Json& v) { return json_uint(v); });
}

}  // namespace ruvo::util
