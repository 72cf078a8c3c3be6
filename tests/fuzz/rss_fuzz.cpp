// The RSS search results: any body gives at most 8 hits, each with a title, a link starting
// with "http" and a snippet of at most 220 characters, and the hits format into the tool's answer.
#include "fuzz_support.hpp"
#include "tools/web/web_search.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    const auto hits = tools::parse_rss_results(fuzz::as_text(data, size));
    fuzz::check(hits.size() <= 8, "more hits than candidates looked at");
    for (const auto& h : hits) {
        fuzz::check(h.url.size() > 3 && h.url.starts_with("http"), "a hit without a web link",
                    h.url);
        fuzz::check(!h.title.empty(), "a hit without a title");
        fuzz::check(util::char_count(h.snippet) <= 220, "a snippet over 220 characters", h.snippet);
    }
    (void)tools::format_search_results("query", hits);
    return 0;
}
