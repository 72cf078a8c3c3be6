#pragma once
// What the web tools share: the hosts they talk to, the browser-like HTTP client built for
// each call, URL normalisation and reading a response body as text.

#include <string>
#include <string_view>

#include "util/http_client.hpp"

namespace ruvo::tools {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/125.0.0.0 Safari/537.36";

// Base URLs (scheme and host, optionally a port or path) of the outside services.
struct WebSettings {
    std::string search_rss_url = "https://www.bing.com";          // engine 1, RSS results
    std::string search_html_url = "https://html.duckduckgo.com";  // engine 2, HTML results
    std::string search_html_home = "https://duckduckgo.com/";     // Referer sent to engine 2
    std::string search_lite_url = "https://lite.duckduckgo.com";  // engine 3, light HTML results
    std::string reader_url = "https://r.jina.ai/";                // target URL is appended as is
    std::string news_rss_url = "https://news.google.com";  // example feed of the no-results text
};

// Bytes of one response body a web tool downloads at most.
inline constexpr std::size_t kMaxDownloadBytes = 8 * 1024 * 1024;

// 20 s for the whole request (no separate connect limit), a desktop browser's User-Agent,
// libcurl's defaults for TLS, redirects and proxies, bodies cut at kMaxDownloadBytes. Built
// anew for each tool call.
util::HttpClient make_web_client();

// The line a result ends with when its download was cut; empty otherwise.
std::string cut_note(const util::HttpResponse& response);

// Kept as it is when it starts with "http://" or "https://" (any case); else "https://" in front.
std::string normalize_url(std::string_view text);

// The body as UTF-8: converted from the charset named in Content-Type when that is another
// one, and any invalid sequence replaced with U+FFFD.
std::string response_text(const util::HttpResponse& response);

// Without trailing slashes, so that paths can be appended.
std::string strip_trailing_slashes(std::string_view url);

}  // namespace ruvo::tools
