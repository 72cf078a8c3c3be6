// The HTML-to-text renderer: any page renders without a crash or a hang, as valid UTF-8
// when the page was, with no leading or trailing blank line. The first byte picks the width.
#include "fuzz_support.hpp"
#include "tools/web/html_text.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    if (size == 0) return 0;
    const std::size_t width = data[0] % 120 + 1;
    // The renderer's contract: the page is UTF-8 (its callers make it so).
    const std::string html = util::to_valid_utf8(fuzz::as_text(data + 1, size - 1));
    const std::string text = tools::html_to_text(html, width);
    fuzz::check(util::is_valid_utf8(text), "the text is not valid UTF-8");
    fuzz::check(!text.starts_with("\n") && !text.ends_with("\n\n"), "blank lines at an end", text);
    return 0;
}
