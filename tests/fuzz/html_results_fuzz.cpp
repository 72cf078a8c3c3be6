// The HTML result pages (full and light): any page gives at most 8 hits, each with a link
// and a snippet of at most 220 characters. A result link unwraps to its decoded redirect
// target, to itself when it starts with "http", to https: before "//", or to nothing.
#include "fuzz_support.hpp"
#include "tools/web/web_search.hpp"
#include "util/text.hpp"

namespace {

void check_hits(const std::vector<ruvo::tools::SearchHit>& hits) {
    using namespace ruvo;
    fuzz::check(hits.size() <= 8, "more hits than candidates looked at");
    for (const auto& h : hits) {
        fuzz::check(!h.url.empty(), "a hit without a link");
        fuzz::check(util::char_count(h.snippet) <= 220, "a snippet over 220 characters", h.snippet);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    const std::string_view body = fuzz::as_text(data, size);
    check_hits(tools::parse_html_results(body));
    check_hits(tools::parse_lite_results(body));
    const std::string_view href = fuzz::first_line(body).first;
    const std::string link = tools::unwrap_result_link(href);
    if (href.find("uddg=") == std::string_view::npos) {
        fuzz::check(link.empty() || link == href || link == "https:" + std::string(href),
                    "a plain result link changed", link);
    }
    (void)tools::percent_decode(body);
    return 0;
}
