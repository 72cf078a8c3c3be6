#include "tools/web/web_client.hpp"

#include <utility>

#include "platform/os/charset.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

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

// The set a browser reads for a declared name, where that is another one than the name says:
// pages labelled Latin-1 are read as Windows-1252 (their “quotes” at 0x93 and 0x94 are no
// control characters), GB2312 as its superset GBK, and so on.
std::string_view browser_charset(std::string_view cs) {
    static constexpr std::pair<std::string_view, std::string_view> kReadAs[] = {
        {"iso-8859-1", "windows-1252"},
        {"iso8859-1", "windows-1252"},
        {"latin1", "windows-1252"},
        {"l1", "windows-1252"},
        {"cp819", "windows-1252"},
        {"iso_8859-1", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"latin5", "windows-1254"},
        {"gb2312", "gbk"},
        {"x-gbk", "gbk"},
        {"x-sjis", "shift_jis"},
        {"ks_c_5601-1987", "euc-kr"},
        {"tis-620", "windows-874"},
        {"iso-8859-11", "windows-874"},
    };
    for (const auto& [label, set] : kReadAs) {
        if (cs == label) return set;
    }
    return cs;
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
        if (auto converted = os::charset_to_utf8(response.body, browser_charset(cs)))
            return util::to_valid_utf8(*converted);
    }
    return util::to_valid_utf8(response.body);
}

}  // namespace ruvo::tools
