#pragma once
// `web_search`: public search pages tried in order (an RSS service, then an HTML results page,
// then its light version), stopping at the first that yields a hit.

#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_registry.hpp"
#include "tools/web/web_client.hpp"

namespace ruvo::tools {

struct SearchHit {
    std::string title;
    std::string url;
    std::string snippet;  // at most 220 characters, may be empty
};

// Form-style query encoding: unreserved bytes kept, blank as "+", everything else %XX.
std::string encode_query(std::string_view query);

// Result parsers of the three engines; each looks at no more than 8 candidates.
std::vector<SearchHit> parse_rss_results(std::string_view body);
std::vector<SearchHit> parse_html_results(std::string_view body);
std::vector<SearchHit> parse_lite_results(std::string_view body);

// The target of a result link: the decoded "uddg=" parameter of a redirect link, an absolute
// http(s) link as is, "//host/..." with "https:" in front; anything else gives empty.
std::string unwrap_result_link(std::string_view href);

// "+" as a blank, "%XX" as that byte, any other "%" kept; the bytes read as lossy UTF-8.
std::string percent_decode(std::string_view text);

std::string format_search_results(std::string_view query, const std::vector<SearchHit>& hits);
std::string no_results_text(const WebSettings& settings);

ToolResult web_search(const WebSettings& settings, const std::string& query, const CallEnv& env);

}  // namespace ruvo::tools
