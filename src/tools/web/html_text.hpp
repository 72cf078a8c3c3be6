#pragma once
// HTML to readable plain text: paragraphs and blocks on their own lines, headings marked with
// "#", list items with "*" or their number, quotes with "> ", tables as aligned columns when
// they fit, link targets in parentheses after the link text; scripts, styles and hidden
// parts dropped. Lines are word-wrapped at `width` characters (a single longer word, such as
// a URL, keeps a line of its own rather than being broken).

#include <cstddef>
#include <string>
#include <string_view>

namespace ruvo::tools {

// `html` must be UTF-8. The result has no leading or trailing blank lines.
std::string html_to_text(std::string_view html, std::size_t width = 100);

}  // namespace ruvo::tools
