#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/web/css_select.hpp"

namespace ruvo::tools {
namespace {

// Ids of the matched elements, in the order select_all returns them.
std::vector<std::string> ids_matching(const HtmlDocument& doc, const std::string& selector) {
    auto sel = Selector::parse(selector);
    EXPECT_TRUE(sel.ok()) << selector;
    std::vector<std::string> out;
    if (!sel) return out;
    for (const HtmlNode* n : select_all(doc.document(), *sel)) out.emplace_back(attribute(n, "id"));
    return out;
}

// The page puts near misses side by side: "result" with "results" and "Result", "result-snippet"
// with "result-snippet-x", and a class list with two spaces between its names.
constexpr const char* kPage = R"html(<!doctype html><html><body>
<div id="r1" class="result  web-result">
  <h2><a id="a1" class="result__a" href="https://one.example/">One</a></h2>
  <a id="s1" class="result__snippet extra" href="x">first snippet</a>
</div>
<div id="r2" class="results">
  <span id="s2" class="result__snippet">second</span>
  <p id="p2"><b id="b2" data-kind="bold item">deep</b></p>
</div>
<table><tr><td id="td1" class="result-snippet">cell</td><td id="td2" class="result-snippet-x">no</td></tr></table>
<custom-card id="c1" lang="en-GB">custom</custom-card>
<DIV ID="up" CLASS="Result">upper-case source</DIV>
</body></html>)html";

TEST(CssSelect, MatchesCompoundCommaAndCombinators) {
    HtmlDocument doc(kPage);
    struct Case {
        std::string selector;
        std::vector<std::string> ids;
    };
    // Attribute operators differ in how much of the value they compare. For data-kind "bold item",
    // ~=item matches one word, while =bold fails because it needs the whole value. Likewise
    // *=snippet- finds only "result-snippet-x", since the other class values have no hyphen after
    // "snippet".
    const std::vector<Case> cases = {
        {"div.result", {"r1"}},  // "results" and "Result" are other classes
        {"a.result__a", {"a1"}},
        {"a.result__snippet, .result__snippet", {"s1", "s2"}},  // document order, not list order
        {".result__snippet, a.result__snippet", {"s1", "s2"}},
        {"td.result-snippet", {"td1"}},
        {"div.result.web-result", {"r1"}},
        {"div .result__a", {"a1"}},
        {"div > a", {"s1"}},  // a1 sits inside h2
        {"div>p>b", {"b2"}},
        {"body > b", {}},
        {"#r2 b", {"b2"}},
        {"*#c1", {"c1"}},
        {"custom-card", {"c1"}},
        {"div", {"r1", "r2", "up"}},  // tag names are case-insensitive
        {"[data-kind]", {"b2"}},
        {"[data-kind~=item]", {"b2"}},
        {"[data-kind='bold item']", {"b2"}},
        {"[data-kind=bold]", {}},
        {"a[href^=https]", {"a1"}},
        {"a[href$='.example/']", {"a1"}},
        {"[class*=snippet-]", {"td2"}},
        {"span.missing, p", {"p2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids_matching(doc, c.selector), c.ids) << c.selector;
}

TEST(CssSelect, RejectsWhatItCannotBuild) {
    // Parsing must fail on whatever cannot be matched in full, such as pseudo-classes and sibling
    // combinators, instead of dropping that part and selecting too much. Empty list members,
    // dangling combinators and unclosed quotes are refused too.
    for (const char* bad : {"", "  ", "div,", ",a", "a..b", "a:hover", "a::before", "[x", "[=v]",
                            "[x=]", "[x!=v]", "a > ", "> a", "a + b", "a ~ b", "[x='v]", "#"}) {
        EXPECT_FALSE(Selector::parse(bad).ok()) << '"' << bad << '"';
    }
}

TEST(CssSelect, SelectsBelowScopeWithLimit) {
    HtmlDocument doc(kPage);
    auto any = Selector::parse("*");
    ASSERT_TRUE(any.ok());
    auto results = select_all(doc.document(), *Selector::parse("div.result"));
    ASSERT_EQ(results.size(), 1u);
    // The scope element itself is not a candidate, only what lies inside it.
    EXPECT_EQ(select_first(results[0], *Selector::parse("div")), nullptr);
    // Document order decides, not depth: a1 inside the h2 comes before its shallower neighbour s1.
    EXPECT_EQ(attribute(select_first(results[0], *Selector::parse("a")), "id"), "a1");
    EXPECT_EQ(select_all(doc.document(), *any, 3).size(), 3u);
    // A limit of 0 means no matches, not an unlimited search.
    EXPECT_TRUE(select_all(doc.document(), *any, 0).empty());
}

TEST(CssSelect, TextContentJoinsTextAndSkipsComments) {
    HtmlDocument doc("<p id=x>Fish &amp; <b>chips</b><!-- not this --> &lt;3\n</p>");
    const HtmlNode* p = select_first(doc.document(), *Selector::parse("#x"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(text_content(p), "Fish & chips <3\n");
    EXPECT_EQ(tag_name(p), "p");
    EXPECT_EQ(attribute(p, "missing"), "");
}

TEST(CssSelect, PathologicallyDeepPagesKeepTheirText) {
    // Unclosed containers by the hundred thousand: without a depth cap the parser needs
    // minutes to hours for these and its clean-up overflows the stack.
    for (const std::string open :
         {"<div>", "<b>", "<span class='x > y'>", "<custom-el>", "<dd>", "<rt>", "<wbr>"}) {
        std::string html = "<p>top</p>";
        for (int i = 0; i < 100000; ++i) html += open;
        html += "<a class=deep href=x>bottom</a>";
        HtmlDocument doc(html);
        EXPECT_EQ(text_content(doc.root()), "topbottom") << open;
    }
    // Elements the parser would nest into each other without end ("<li><option>" pairs) stay
    // within the cap as well, also when end tags of nothing open follow by the thousand.
    std::string pairs;
    for (int i = 0; i < 100000; ++i) pairs += "<li><option>";
    pairs += "deep";
    for (int i = 0; i < 20000; ++i) pairs += "</zz>";
    HtmlDocument paired(pairs);
    EXPECT_TRUE(text_content(paired.root()).ends_with("deep"));
    std::size_t deepest = 0;
    walk_below(paired.document(), [&deepest](const HtmlNode* n) {
        std::size_t depth = 0;
        for (; n != nullptr; n = n->parent) ++depth;
        deepest = std::max(deepest, depth);
        return true;
    });
    EXPECT_LE(deepest, 520u);

    // Tags beyond the cap go with their own end tags; the structure around them stays.
    std::string nested = "<section id=s>";
    for (int i = 0; i < 600; ++i) nested += "<div class=d>";
    nested += "<i id=leaf>t</i>";
    for (int i = 0; i < 600; ++i) nested += "</div>";
    nested += "<p id=after>after</p></section><script>if (a<b && c>d) {}</script><p id=last>x</p>";
    HtmlDocument doc(nested);
    EXPECT_NE(select_first(doc.document(), *Selector::parse("section > p#after")), nullptr);
    EXPECT_EQ(select_all(doc.document(), *Selector::parse("div.d")).size(),
              511u);  // the section is one
    EXPECT_EQ(text_content(select_first(doc.document(), *Selector::parse("section"))).substr(0, 6),
              "tafter");
    EXPECT_NE(select_first(doc.document(), *Selector::parse("body > p#last")), nullptr);
}

}  // namespace
}  // namespace ruvo::tools
