/*
 * Turns tool arguments into short progress texts and offers small helpers for paths, URLs and
 * lines. The lookups all go through one function that finds a key or gives null, which is how a
 * missing argument becomes an empty text or zero. The phrase makers return closures that own their
 * prefix and key and read the arguments only when called, so one phrase serves many calls.
 */
#include "tools/phrasing.hpp"

#include <limits>

#include "util/text.hpp"

namespace ruvo::tools {
namespace {

// The pointer leads into `args` and is valid only while that value lives unchanged.
const util::Json* member(const util::Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> phrase_opt(const util::Json& args, std::string_view key) {
    const util::Json* v = member(args, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::string phrase_str(const util::Json& args, std::string_view key) {
    return phrase_opt(args, key).value_or("");
}

std::int64_t phrase_int(const util::Json& args, std::string_view key) {
    const util::Json* v = member(args, key);
    if (v == nullptr) return 0;
    // Unsigned numbers must be tested first, because is_number_integer is true for them as well.
    // 9223372036854775808, one above the signed maximum, then gives 0 instead of wrapping to a
    // negative number.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return u > kMax ? 0 : static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return 0;
}

Phrase says(std::string text) {
    return [text = std::move(text)](const util::Json&) { return text; };
}

Phrase says_arg(std::string prefix, std::string key, std::size_t max_chars, bool quoted) {
    return [prefix = std::move(prefix), key = std::move(key), max_chars,
            quoted](const util::Json& args) {
        std::string value = phrase_str(args, key);
        // The cut comes before the quoting, so the closing quote is never lost and the quotes do
        // not count towards the limit.
        if (max_chars > 0) value = util::truncate_text(value, max_chars);
        return prefix + (quoted ? in_quotes(value) : value);
    };
}

Phrase says_path(std::string prefix, std::string key) {
    return [prefix = std::move(prefix), key = std::move(key)](const util::Json& args) {
        return prefix + short_path(phrase_str(args, key));
    };
}

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string short_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop runs one step past the last character to close the final part; the test for the end
    // comes first, so that index is never read. Empty parts are dropped, so "/usr//lib/" gives
    // "usr" and "lib", joined as "usr\lib".
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\' || path[i] == '/') {
            if (i > start) parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    // An empty path or one made of separators alone comes back as it is, while "/tmp" loses its
    // slash and gives "tmp".
    if (parts.empty()) return std::string(path);
    if (parts.size() == 1) return std::string(parts.front());
    return std::string(parts[parts.size() - 2]) + "\\" + std::string(parts.back());
}

std::string host_of(std::string_view url) {
    std::size_t scheme = url.find("//");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 2);
    // Without a further slash, find gives npos and substr takes the whole rest. A port stays part
    // of the result.
    return std::string(rest.substr(0, rest.find('/')));
}

// The lines are views into `text`, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b",
// and an empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

}  // namespace ruvo::tools
