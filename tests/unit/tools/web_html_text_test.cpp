/*
 * Pins down the plain text that html_to_text makes of a page, mostly by comparing whole outputs,
 * so a changed space or blank line fails a test. Tables of small cases cover block layout, inline
 * markup, links, character references and sloppy markup. Separate tests cover wrapping at a width,
 * the different ways a table is laid out, and very deep nesting, where the input is generated and
 * mainly the properties of the lines are checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/web/html_text.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

// Splits at each line feed and keeps empty lines. Text without a line feed gives one element, and
// a line feed at the end gives a last empty one, so the result is never empty.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        // Tested after the push, so that the rest behind the last line feed is added before
        // returning.
        if (nl == std::string::npos) return out;
        start = nl + 1;
    }
}

// One case for each kind of element, in the layout the reader should see: blocks set apart by a
// blank line, divs and list items by a plain line break, and no blank lines at the start or end.
TEST(HtmlText, RendersBlocksAndInlineStructure) {
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    // A link shows its target in brackets after its text, unless the target is a jump within the
    // page, a script, or the same as the text. A link without text vanishes altogether. After a
    // target, a space is added before a letter ("(/s) by") but not before punctuation ("(/a)'s").
    const std::vector<Case> cases = {
        {"paragraphs and collapsed white space", "<p>One\n   two</p><p>Three</p>",
         "One two\n\nThree"},
        {"inline markup joins words", "<p>foo<b>bar</b> <i>baz</i></p>", "foobar baz"},
        {"headings", "<h1>Title</h1><p>Body</p><h3>Sub</h3>", "# Title\n\nBody\n\n### Sub"},
        {"entities decoded",
         "<p>Fish &amp; chips &lt;b&gt; &eacute;t&eacute; &#x263A; &quot;q&quot;</p>",
         "Fish & chips <b> \xC3\xA9t\xC3\xA9 \xE2\x98\xBA \"q\""},
        {"line breaks", "<p>a<br>b<br><br>c</p>", "a\nb\n\nc"},
        {"divs break lines without blank ones", "<div>a</div><div>b</div>", "a\nb"},
        {"scripts, styles and hidden parts dropped",
         "<head><title>T</title><style>p{}</style></head><body><script>var x=1;</script>"
         "<p>seen</p><p hidden>gone</p><div style=\"display: none\">gone</div><span "
         "aria-hidden=true>x</span>"
         "<noscript>enable JS</noscript><template><p>t</p></template></body>",
         "seen"},
        {"unordered and nested lists", "<ul><li>a<ul><li>b</li><li>c</li></ul></li><li>d</li></ul>",
         "* a\n  * b\n  * c\n* d"},
        {"ordered list with start", "<ol start=9><li>nine</li><li>ten</li><li>eleven</li></ol>",
         "9. nine\n10. ten\n11. eleven"},
        {"links keep their targets",
         "<p>See <a href=\"https://x.example/a\">the docs</a>, or <a href=\"/b\">b</a>.</p>",
         "See the docs (https://x.example/a), or b (/b)."},
        {"text running on after a link target",
         "<p><a href=/s>Story</a>by <a href=/a>Ann</a>'s</p>", "Story (/s) by Ann (/a)'s"},
        {"jump, script and self-describing links show no target",
         "<p><a href=\"#top\">top</a> <a href=\"javascript:void(0)\">js</a> "
         "<a href=\"https://a.example\">https://a.example</a> <a href=\"/x\"></a></p>",
         "top js https://a.example"},
        {"images by their alt text",
         "<p>Logo: <img src=a.png alt=\"ACME  Corp\"><img src=b.png></p>", "Logo: [ACME Corp]"},
        {"blockquote", "<blockquote><p>quoted</p><p>more</p></blockquote><p>after</p>",
         "> quoted\n>\n> more\n\nafter"},
        {"preformatted text kept", "<pre>  x = 1\n    y  =  2\n</pre><p>after</p>",
         "  x = 1\n    y  =  2\n\nafter"},
        {"preformatted blank lines at the start are not kept", "<pre>\n\n  x</pre>", "  x"},
        {"preformatted blanks before a block leave no empty lines", "<pre> <p>/", "/"},
        {"definition lists", "<dl><dt>Term</dt><dd>Meaning</dd></dl>", "Term\n  Meaning"},
        {"horizontal rule", "<p>a</p><hr><p>b</p>", "a\n\n---\n\nb"},
        {"no-break spaces hold words together", "<p>10&nbsp;km</p>", "10 km"},
        {"nothing readable",
         "<html><head><script>app()</script></head><body><div id=root></div></body></html>", ""},
    };
    // The name is printed on failure, since the two texts alone seldom tell which rule broke.
    for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.name;
}

// These cases follow the HTML parsing rules that browsers share, where malformed input has a
// defined result and is not an error.
TEST(HtmlText, ReadsReferencesAndSloppyMarkupAsABrowserDoes) {
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"names of every age, the old ones also without ';'",
         "<p>&check; &rarr; &copy 2024 &notit; &AMP; &ampx</p>",
         "\u2713 \u2192 \u00A9 2024 \u00ACit; & &x"},
        {"a reference's text is never markup", "<p>&lt;b&gt;x&lt;/b&gt; &#60;i&#62; &quot;</p>",
         "<b>x</b> <i> \""},
        {"in a link target an old name before '=' stays text",
         "<p><a href=\"/q?a=1&copy=2&amp;b=3&eacute;\">go</a></p>", "go (/q?a=1&copy=2&b=3\u00E9)"},
        {"&#128; to &#159; are the Windows-1252 characters, NUL is U+FFFD",
         "<p>&#150; &#x93;q&#x94; a&#0;b</p>", "\u2013 \u201Cq\u201D a\uFFFDb"},
        {"NUL bytes in text are dropped", std::string("<p>a\0b</p><p>c</p>", 17), "ab\n\nc"},
        {"</br> breaks the line", "<p>a</br>b</p>", "a\nb"},
        {"the line feed after <pre> only sets it off", "<p>a</p><pre>\n  x</pre>", "a\n\n  x"},
        {"a new term or description ends the one before", "<dl><dt>t<dd>a<dd>b<dt>u<dd>c</dl>",
         "t\n  a\n  b\nu\n  c"},
        {"CDATA outside SVG is a comment", "<p>a<![CDATA[x<y]]>b</p>", "ab"},
        {"void elements the parser does not know hold nothing",
         "<p><source hidden>x<wbr hidden>y</p>", "xy"},
        {"text and rows a table holds outside its cells",
         "<table>stray<form><tr><td>c</td><td>d</td></tr></form></table>", "stray\n\nc | d"},
        {"text in a row outside any cell", "<table><tr>cell</tr></table>", "cell"},
        {"formatting closed across a block keeps the paragraph whole", "<b><p>x</b>y</p><p>z",
         "xy\n\nz"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.name;
}

TEST(HtmlText, WrapsAtTheWidthWithListIndentKept) {
    std::string words;
    for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
    // 130 characters can't fit a width of 100, and there is no blank to break at.
    const std::string url(130, 'u');
    const std::string text =
        html_to_text("<p>" + words + url + " tail</p><ul><li>" + words + "</li></ul>", 100);
    bool saw_long_word = false;
    bool saw_continuation = false;
    for (const auto& line : lines_of(text)) {
        // Must come before the width check, which this line would fail by design.
        if (line == url) {
            saw_long_word = true;  // an over-long word keeps a line of its own, unbroken
            continue;
        }
        EXPECT_LE(util::char_count(line), 100u) << line;
        // Two blanks are the width of the "* " bullet, so a line that starts this way is the
        // second or a later line of the list item.
        if (line.starts_with("  word")) saw_continuation = true;
    }
    EXPECT_TRUE(saw_long_word) << text;
    EXPECT_TRUE(saw_continuation) << text;  // list items wrap under their text, not their bullet
    // No word was lost or split by the wrapping.
    std::string joined;
    // Joining with blanks lets each word be searched for with a blank on both sides, so "word1" is
    // not found inside "word10". The very first word has no blank before it in the paragraph, but
    // it has one after the bullet.
    for (const auto& line : lines_of(text)) joined += line + " ";
    for (int i = 0; i < 60; ++i)
        EXPECT_NE(joined.find(" word" + std::to_string(i) + " "), std::string::npos) << i;

    // Width counts characters, not bytes.
    std::string accented;
    // Each word is 3 characters but 6 bytes. At a width of 20, five words with their blanks take
    // 19 characters, so 30 words fill six lines evenly. Counting bytes would stop after three
    // words, at 11 characters, which the lower bound of 15 catches.
    for (int i = 0; i < 30; ++i) accented += "\xC3\xA9\xC3\xA9\xC3\xA9 ";  // "ééé "
    for (const auto& line : lines_of(html_to_text("<p>" + accented + "</p>", 20))) {
        EXPECT_LE(util::char_count(line), 20u);
        EXPECT_GE(util::char_count(line), 15u);
    }
}

// Column widths come from the longest cell: "Apple pie" has 9 characters, so the rule has 10
// dashes before its bar, one of them for the blank. The last column is not padded, which keeps
// blanks off the line ends.
TEST(HtmlText, TablesAsColumnsOrRows) {
    // Plain data cells that fit: aligned columns, a rule under a header row.
    EXPECT_EQ(
        html_to_text(
            "<table><caption>Prices</caption><tr><th>Item</th><th>Cost</th></tr>"
            "<tr><td>Apple pie</td><td>3</td></tr><tr><td>Tea</td><td>12.50</td></tr></table>"),
        "Prices\nItem      | Cost\n----------|------\nApple pie | 3\nTea       | 12.50");

    // Too wide for the line: one wrapped line per row, cells kept apart.
    const std::string wide(70, 'w');
    // Side by side the two cells would need 70 + 3 + 70 = 143 characters. The line breaks after
    // the bar, so it still shows where one cell ends, and the short row is no longer padded to
    // match the wide one.
    EXPECT_EQ(html_to_text("<table><tr><td>" + wide + "</td><td>" + wide +
                           "</td></tr><tr><td>a</td><td>b</td></tr></table>"),
              wide + " |\n" + wide + "\na | b");

    // Cells holding blocks lay out the page: read as blocks, one after another.
    EXPECT_EQ(
        html_to_text(
            "<table><tr><td><p>Left column</p></td><td><ul><li>menu</li></ul></td></tr></table>"),
        "Left column\n\n* menu");
}

TEST(HtmlText, ToleratesBrokenAndHostileMarkup) {
    // The end tag of the paragraph closes it although b and i are still open, and the end of the
    // input closes the rest, so no text is lost.
    EXPECT_EQ(html_to_text("<p>unclosed <b>bold <i>both</p><p>next"), "unclosed bold both\n\nnext");
    EXPECT_EQ(html_to_text("plain text, no tags"), "plain text, no tags");
    // Numeric references out of range, also beyond 32 bits, become U+FFFD.
    EXPECT_EQ(html_to_text("a&#x110000;b&#xFAAAAAAA;c"), "a\uFFFDb\uFFFDc");
    EXPECT_EQ(html_to_text(""), "");
    // Four tags repeated 100000 times make 400000 open elements. Code that recursed once for each
    // of them would run out of stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<div><blockquote><ul><li>";
    deep += "deep text";
    const std::string deep_text = html_to_text(deep);
    // The innermost item must still have its bullet. On failure only the last 200 characters are
    // printed, and the min keeps the start position from wrapping below zero when the text is
    // shorter.
    EXPECT_TRUE(deep_text.ends_with("* deep text"))
        << deep_text.substr(deep_text.size() - std::min<std::size_t>(200, deep_text.size()));
    // Indentation of deep nesting stops at half the width.
    for (const auto& line : lines_of(deep_text)) EXPECT_LE(util::char_count(line), 100u);
    // A table with a single cell only wraps its content, so 200 of them inside each other must add
    // no bars, indentation or blank lines.
    std::string nested_tables;
    for (int i = 0; i < 200; ++i) nested_tables += "<table><tr><td>";
    nested_tables += "cell";
    EXPECT_EQ(html_to_text(nested_tables), "cell");
}

}  // namespace
}  // namespace ruvo::tools
