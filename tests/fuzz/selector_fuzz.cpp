// The selector matcher over parsed HTML. Input: a selector on the first line, the page
// after it. Any selector parses or is refused; a parsed one selects elements of the page
// (never its scope itself), the first of which is select_first's answer.
#include "fuzz_support.hpp"
#include "tools/web/css_select.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    const auto [selector_text, html] = fuzz::first_line(fuzz::as_text(data, size));
    auto selector = tools::Selector::parse(selector_text);
    tools::HtmlDocument doc(html, size % 2 == 0);
    if (!selector) return 0;
    const auto all = tools::select_all(doc.document(), *selector);
    const tools::HtmlNode* first = tools::select_first(doc.document(), *selector);
    fuzz::check(all.empty() ? first == nullptr : first == all.front(),
                "select_first differs from the first of select_all");
    const auto some = tools::select_all(doc.document(), *selector, 3);
    fuzz::check(some.size() == std::min<std::size_t>(3, all.size()) &&
                    std::equal(some.begin(), some.end(), all.begin()),
                "a limit does not cut the same list");
    for (const tools::HtmlNode* n : all) {
        fuzz::check(n != doc.document(), "the scope selected itself");
        fuzz::check(selector->matches(n), "a selected element does not match");
        (void)tools::tag_name(n);
        (void)tools::attribute(n, "href");
        (void)tools::text_content(n);
    }
    return 0;
}
