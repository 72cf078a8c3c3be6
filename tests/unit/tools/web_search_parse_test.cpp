/*
 * Checks the parts of a web search that need no network: encoding the query, unwrapping redirect
 * links, parsing three kinds of result page, and formatting the answer. The RSS, HTML and lite
 * parsers all produce SearchHit lists from fixed page bodies, leaving out entries without a usable
 * title or link. The tests also fix which entries count towards the limit of eight and how
 * snippets find their link.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/web/web_search.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

std::vector<std::string> urls_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.url);
    return out;
}

// The parts go in without escaping, so entities or markup in an argument reach the parser as feed
// source.
std::string rss_item(const std::string& title, const std::string& link,
                     const std::string& desc = "d") {
    return "<item><title>" + title + "</title><link>" + link + "</link><description>" + desc +
           "</description></item>\n";
}

TEST(WebSearchParse, EncodesQueryBytes) {
    // This is form encoding: a space becomes '+', so a real '+' has to become %2B to stay
    // distinct. Other bytes are encoded one by one, which turns the two-byte "é" into %C3%A9.
    // Newline and tab do not count as spaces.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a+b & caf\xC3\xA9", "a%2Bb+%26+caf%C3%A9"},
        {"Az09-._~", "Az09-._~"},
        {"x/y?z=1#f", "x%2Fy%3Fz%3D1%23f"},
        {"  ", "++"},
        {"\n\t", "%0A%09"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encode_query(in), out) << in;
}

TEST(WebSearchParse, UnwrapsResultLinks) {
    // The target is the value of uddg up to the next '&', with '+' read as a space. In
    // "100%25%zz%4" only %25 is a valid pair and becomes '%', while "%zz" and "%4" stay as they
    // are. Relative paths and other schemes give an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1&rut=abc123",
         "https://example.com/a?b=1"},
        {"/l/?kh=-1&uddg=https%3A%2F%2Fsite.example%2Fcaf%C3%A9+menu",
         "https://site.example/caf\xC3\xA9 menu"},
        {"/l/?uddg=100%25%zz%4", "100%%zz%4"},  // only %XX pairs are decoded
        {"/l/?uddg=%FFok", "\xEF\xBF\xBDok"},   // undecodable bytes become U+FFFD
        {"/l/?uddg=&rut=x", ""},
        {"https://plain.example/x", "https://plain.example/x"},
        {"http://plain.example", "http://plain.example"},
        {"//cdn.example/p", "https://cdn.example/p"},
        {"http", "http"},  // longer than 3 characters and starting with "http"
        {"htt", ""},
        {"/relative/path", ""},
        {"ftp://host/file", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(unwrap_result_link(in), out) << in;
}

TEST(WebSearchParse, RssKeepsUsableItemsAmongTheFirstEight) {
    // The channel has a title and link of its own, which must not be taken for a result.
    std::string body =
        "<?xml version=\"1.0\"?><rss><channel><title>Feed</title><link>https://feed.example</link>";
    body += rss_item("", "https://empty-title.example");        // 1: dropped, counted
    body += rss_item("Relative", "/news/1");                    // 2: dropped, counted
    body += rss_item("Other scheme", "ftp://files.example/x");  // 3: dropped, counted
    for (int i = 4; i <= 8; ++i)
        body += rss_item("T" + std::to_string(i), "https://r" + std::to_string(i) + ".example");
    body += rss_item("Ninth", "https://r9.example");  // beyond the eight examined
    body += "</channel></rss>";
    const auto hits = parse_rss_results(body);
    // The limit counts items read, not hits kept: three dropped and five kept make eight, so the
    // ninth is not reached although it is usable.
    EXPECT_EQ(urls_of(hits), (std::vector<std::string>{"https://r4.example", "https://r5.example",
                                                       "https://r6.example", "https://r7.example",
                                                       "https://r8.example"}));
}

TEST(WebSearchParse, RssTagTextsCdataAndEntities) {
    const std::string body =
        "<rss><channel><item>\n  <title>  <![CDATA[Tom &amp;amp; Jerry <3]]>  </title>\n"
        "  <link>https://a.example/?x=1&amp;y=2</link>\n"
        "  <description>&lt;b&gt;bold&lt;/b&gt; &quot;q&quot; it&#39;s "
        "&amp;lt;tag&amp;gt;</description>\n"
        "</item><item><title>No "
        "link</title></item><item><title>Plain</title><link>https://b.example</link></item>";
    const auto hits = parse_rss_results(body);
    // The feed has three items. The one without a link gives no hit, so hits[1] is the third item.
    ASSERT_EQ(hits.size(), 2u);
    // Entities inside the CDATA section are decoded too: "&amp;amp;" ends up as "&". The bare '<'
    // before the 3 must not be taken for the start of a tag.
    EXPECT_EQ(hits[0].title, "Tom & Jerry <3");
    EXPECT_EQ(hits[0].url, "https://a.example/?x=1&y=2");
    // The replacements run one after another, so an escaped entity is unescaped twice.
    EXPECT_EQ(hits[0].snippet, "<b>bold</b> \"q\" it's <tag>");
    EXPECT_EQ(hits[1].title, "Plain");
    EXPECT_EQ(hits[1].snippet, "");  // no description tag

    // Snippets are cut at 220 characters, not bytes.
    std::string long_desc;
    for (int i = 0; i < 300; ++i) long_desc += "\xC3\xA9";
    // The description is 300 characters in 600 bytes. Cutting at 220 bytes would leave only 110
    // characters, and a cut at an odd byte would split one.
    const auto cut = parse_rss_results(rss_item("T", "https://c.example", long_desc));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(util::char_count(cut[0].snippet), 220u);
    EXPECT_TRUE(util::is_valid_utf8(cut[0].snippet));

    // A body without items is no error; it gives an empty list.
    EXPECT_TRUE(parse_rss_results("<html>not a feed</html>").empty());
}

TEST(WebSearchParse, HtmlResultsPage) {
    // Of the five result blocks, the second has a script link and the third has no link, so three
    // hits remain. The outer div has the class "results", which must not count as a block itself.
    // The HTML parser turns "&amp;" in the href into '&' before the link is unwrapped, which is
    // what ends the uddg value.
    const std::string body = R"html(<html><body><div id="links" class="results">
<div class="result results_links results_links_deep web-result">
  <div class="links_main links_deep result__body">
    <h2 class="result__title"><a rel="nofollow" class="result__a"
       href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fen.wikipedia.org%2Fwiki%2FCaf%C3%A9&amp;rut=5f1e">
       <b>Café</b> - Wikipedia</a></h2>
    <a class="result__snippet" href="x">A <b>café</b> is an establishment   serving coffee.</a>
  </div>
</div>
<div class="result"><a class="result__a" href="javascript:void(0)">No usable link</a></div>
<div class="result"><p>No link at all</p></div>
<div class="result web-result"><h2><a class="result__a" href="//cdn.example/page">Second</a></h2>
  <div class="result__snippet">Snippet in a div</div></div>
<div class="result"><a class="result__a" href="https://third.example/">Third</a></div>
</div></body></html>)html";
    const auto hits = parse_html_results(body);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].title, "Caf\xC3\xA9 - Wikipedia");
    EXPECT_EQ(hits[0].url, "https://en.wikipedia.org/wiki/Caf\xC3\xA9");
    // Only the ends of the text are trimmed; the three spaces inside stay.
    EXPECT_EQ(hits[0].snippet, "A caf\xC3\xA9 is an establishment   serving coffee.");
    EXPECT_EQ(hits[1].url, "https://cdn.example/page");
    EXPECT_EQ(hits[1].snippet, "Snippet in a div");
    EXPECT_EQ(hits[2].title, "Third");
    // A block without a snippet leaves the field empty and does not borrow one from a neighbour.
    EXPECT_EQ(hits[2].snippet, "");

    // Only the first eight result blocks are examined, link or not.
    std::string many = "<body>";
    for (int i = 0; i < 3; ++i) many += "<div class=result>no link</div>";
    for (int i = 0; i < 8; ++i) {
        many += "<div class=result><a class=result__a href=https://h" + std::to_string(i) +
                ".example>t</a></div>";
    }
    // The three blocks without a link use up three of the eight places, leaving h0 to h4.
    EXPECT_EQ(parse_html_results(many).size(), 5u);
}

TEST(WebSearchParse, LitePagePairsSnippetsByLinkPosition) {
    // Links and snippets sit in separate table rows with no element joining a pair, so they can
    // only be matched by counting: the nth link goes with the nth snippet.
    const std::string body = R"html(<html><body><table>
<tr><td>1.</td><td><a rel="nofollow" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fone.example%2F&amp;rut=aa" class='result-link'>One</a></td></tr>
<tr><td></td><td class='result-snippet'>  First snippet  </td></tr>
<tr><td>2.</td><td><a href="/relative" class='result-link'>Dropped</a></td></tr>
<tr><td></td><td class='result-snippet'>Second snippet</td></tr>
<tr><td>3.</td><td><a href="https://three.example/" class='result-link'>Three</a></td></tr>
<tr><td></td><td class='result-snippet'>Third snippet</td></tr>
<tr><td>4.</td><td><a href="https://four.example/" class='result-link'>   </a></td></tr>
<tr><td>5.</td><td><a href="https://five.example/" class='result-link'>Five</a></td></tr>
</table></body></html>)html";
    const auto hits = parse_lite_results(body);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].url, "https://one.example/");
    EXPECT_EQ(hits[0].snippet, "First snippet");
    // The dropped link still takes its position, so "Three" gets the third snippet.
    EXPECT_EQ(hits[1].title, "Three");
    EXPECT_EQ(hits[1].snippet, "Third snippet");
    // The fourth link has a blank title and is dropped but keeps its position. "Five" is therefore
    // fifth, while the page has only three snippets.
    EXPECT_EQ(hits[2].title, "Five");
    EXPECT_EQ(hits[2].snippet, "");  // fewer snippets than links
}

TEST(WebSearchParse, ResultListAndNoResultsSentence) {
    const std::vector<SearchHit> hits = {{"First", "https://a.example", "snip a"},
                                         {"Second", "https://b.example", ""}};
    // The query is put between quotation marks as it is, without escaping its own. An empty
    // snippet still gets its indented line, so every hit takes three lines.
    EXPECT_EQ(format_search_results("rust \"async\"", hits),
              "Web search results for \"rust \"async\"\":\n"
              "1. First\n   https://a.example\n   snip a\n"
              "2. Second\n   https://b.example\n   \n"
              "\nUse web_fetch on the most relevant URL(s) to read the full text.\n");
    WebSettings s;
    // The base address ends in a slash, and the expected text has just one slash before "rss", so
    // joining must not double it.
    s.news_rss_url = "http://news.test:8080/";
    EXPECT_EQ(no_results_text(s),
              "No results parsed (search may be rate-limited). Try web_fetch on a specific URL you "
              "already know \xE2\x80\x94 "
              "e.g. a news RSS feed like "
              "http://news.test:8080/rss/search?q=YOUR+QUERY&hl=en-US&gl=US&ceid=US:en");
}

}  // namespace
}  // namespace ruvo::tools
