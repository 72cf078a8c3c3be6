#include "tools/web/web_client.hpp"

#include <iconv.h>

#include <cerrno>
#include <optional>

#include "util/text.hpp"

namespace ruvo::tools {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The charset parameter of a Content-Type value, lower-cased; empty when absent.
std::string charset_of(std::string_view content_type) {
    const std::string lower = util::ascii_lower(content_type);
    const auto pos = lower.find("charset=");
    if (pos == std::string::npos) return {};
    std::string_view v = std::string_view(lower).substr(pos + 8);
    v = v.substr(0, v.find(';'));
    v = util::trim(v);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return std::string(v);
}

bool is_utf8_name(std::string_view cs) {
    return cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii";
}

// Converts with iconv; bytes the charset cannot decode become U+FFFD. Nullopt when iconv
// does not know the charset.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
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
            // EILSEQ or a truncated sequence at the end: mark it and go on after one byte.
            out += kReplacement;
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

util::HttpClient make_web_client() {
    util::HttpOptions o;
    o.total_timeout = std::chrono::milliseconds(20'000);
    // Zero leaves the connect phase to libcurl, bounded by the whole-request limit.
    o.connect_timeout = std::chrono::milliseconds(0);
    o.user_agent = std::string(kBrowserUserAgent);
    o.follow_redirects = true;
    o.max_body_bytes = kMaxDownloadBytes;
    return util::HttpClient(o);
}

std::string cut_note(const util::HttpResponse& response) {
    if (!response.body_cut) return "";
    return "\n\n[download cut at " + std::to_string(kMaxDownloadBytes / (1024 * 1024)) +
           " MB: the rest of the response was not read]";
}

std::string normalize_url(std::string_view text) {
    // Only a real http(s) scheme counts: a bare host such as "httpbin.org/get" gets HTTPS too.
    const std::string head = util::ascii_lower(text.substr(0, 8));
    if (head.starts_with("http://") || head.starts_with("https://")) return std::string(text);
    return "https://" + std::string(text);
}

std::string strip_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

std::string response_text(const util::HttpResponse& response) {
    const std::string cs = charset_of(response.header("content-type"));
    if (!is_utf8_name(cs)) {
        if (auto converted = convert_to_utf8(response.body, cs))
            return util::to_valid_utf8(*converted);
    }
    return util::to_valid_utf8(response.body);
}

}  // namespace ruvo::tools
