// The web tools against fake search engines, pages, a page reader and an API on loopback.
#include "tools/web/web_tools.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_http_server.hpp"
#include "tool_call.hpp"
#include "tools/web/html_text.hpp"
#include "tools/web/web_client.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

using testing::FakeHttpServer;
using testing::ScriptedReply;

// Wraps a body as an HTML reply. The status can be changed so that a test can serve a readable
// page under an error code, or an empty result page under 202.
ScriptedReply html(std::string body, int status = 200) {
    return ScriptedReply{
        .status = status, .body = std::move(body), .content_type = "text/html; charset=utf-8"};
}

// The channel carries a title and link of its own ahead of the items, as real feeds do, so a
// parser that takes the first link it meets would report the search page as a hit. With empty
// items the feed is still well formed and simply holds no hits.
std::string rss_with(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\"><channel><title>Search: "
           "q</title>"
           "<link>https://www.example.com/search</link>" +
           items + "</channel></rss>";
}

// A readable page of about `chars` characters of text inside realistic markup.
std::string page_with_text(std::size_t chars) {
    // The sentence is 28 characters long, so the loop overshoots and the resize trims back: for
    // 150 it appends six times to reach 168, then cuts to 150.
    std::string text;
    while (text.size() < chars) text += "Lorem ipsum dolor sit amet. ";
    // A cut can land on the space between words. Turning that last space into a letter keeps the
    // length exact even after the tool trims the text, which the tests rely on when they count
    // characters.
    text.resize(chars);
    while (!text.empty() && text.back() == ' ') text.back() = 'x';
    // The script and style hold text that must not show up in the extracted result; the long-page
    // test searches for dataLayer to prove it.
    return "<!doctype html><html><head><title>T</title><script>window.dataLayer=[];</script>"
           "<style>body{font:14px sans-serif}</style></head><body><main><p>" +
           text + "</p></main></body></html>";
}

// One question put to the user, as the approval callback received it. The fields follow the order
// of the callback's arguments, which the braced push_back depends on.
struct Approval {
    std::string tool, action, reason;
};

// One fake server plays the search engines, the page reader, the fetched pages and the API, told
// apart by path prefix. GoogleTest builds a new fixture for each test, so queued replies, recorded
// requests and approvals do not carry over.
class WebToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings are filled in before the tools are registered. Tests that need other
        // settings later change settings_ and register again into a registry of their own instead
        // of reusing registry_.
        settings_.search_rss_url = server_.url() + "/rss";
        settings_.search_html_url = server_.url() + "/ddg";
        settings_.search_html_home = server_.url() + "/ddg-home/";
        settings_.search_lite_url = server_.url() + "/lite-site";
        settings_.reader_url = server_.url() + "/reader/";
        // Nothing is fetched from this host in these tests; it appears in the hint that web_search
        // gives when it finds nothing.
        settings_.news_rss_url = "https://news.test";
        register_web_tools(registry_, settings_,
                           [this](const std::string& tool, const std::string& action,
                                  const std::string& reason, const CallEnv&) {
                               // Records the question first and then answers with the current
                               // value of allow_, so a test can flip the flag after SetUp and a
                               // denied request still leaves its entry in approvals_.
                               approvals_.push_back({tool, action, reason});
                               return allow_;
                           });
    }

    util::Result<std::string> call(const std::string& tool, const Json& args) {
        return testing::run_tool_text(registry_, tool, args, env_);
    }

    FakeHttpServer server_;
    WebSettings settings_;
    ToolRegistry registry_;
    CallEnv env_;
    std::vector<Approval> approvals_;
    bool allow_ = true;
};

// ---- web_search ----

TEST_F(WebToolsTest, SearchSendsTheEncodedQueryAndStopsAtAnRssHit) {
    // Title and link are XML-escaped here, and the expected text below has them decoded: &#39;
    // becomes an apostrophe and &amp;c=2 becomes &c=2. Without decoding, the printed URL would not
    // be the one the feed means.
    server_.enqueue(
        "/rss/search",
        ScriptedReply{.body = rss_with("<item><title>Caf&#39;s &amp; "
                                       "more</title><link>https://cafe.example/a?b=1&amp;c=2</link>"
                                       "<description>Best coffee in town</description></item>"),
                      .content_type = "application/rss+xml"});
    auto r = call("web_search", {{"query", "a+b & caf\xC3\xA9"}});
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r,
              "Web search results for \"a+b & caf\xC3\xA9\":\n"
              "1. Caf's & more\n   https://cafe.example/a?b=1&c=2\n   Best coffee in town\n"
              "\nUse web_fetch on the most relevant URL(s) to read the full text.\n");
    const auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);  // the HTML engines were never contacted
    // Query encoding uses the form style: the literal plus becomes %2B so that it can't be read as
    // a space, the spaces become +, the ampersand becomes %26, and é is encoded as its two UTF-8
    // bytes, %C3%A9.
    EXPECT_EQ(reqs[0].target, "/rss/search?q=a%2Bb+%26+caf%C3%A9&format=rss");
    EXPECT_EQ(reqs[0].header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/125.0.0.0 Safari/537.36");
}

TEST_F(WebToolsTest, SearchFallsBackToTheHtmlEngineWithItsReferer) {
    // A valid feed without items counts as a miss, just like a failed request, and moves the
    // search on to the next engine.
    server_.enqueue("/rss/search",
                    ScriptedReply{.body = rss_with(""), .content_type = "application/rss+xml"});
    // The first hit links through a redirect address whose uddg parameter holds the
    // percent-encoded target; the tool must decode that and drop the rut parameter after it. The
    // second link starts with // and gets https: in front. It also has no snippet, so its third
    // output line is just the indentation. The result__url anchor in between must not be mistaken
    // for a title or a target.
    server_.enqueue("/ddg/html/",
                    html(R"html(<html><body><div class="serp__results"><div class="results">
<div class="result results_links results_links_deep web-result "><div class="links_main links_deep result__body">
<h2 class="result__title"><a rel="nofollow" class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fen.cppreference.com%2Fw%2Fcpp%2Fthread%2Fjthread&amp;rut=9c3f0e">std::<b>jthread</b> - cppreference.com</a></h2>
<div class="result__extras"><div class="result__extras__url"><a class="result__url" href="x">en.cppreference.com</a></div></div>
<a class="result__snippet" href="x">The class <b>jthread</b> represents a single thread of execution.</a>
</div></div>
<div class="result results_links"><div class="result__body"><h2 class="result__title"><a class="result__a" href="//example.org/jthread">Second hit</a></h2></div></div>
</div></div></body></html>)html"));
    auto r = call("web_search", {{"query", "jthread"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(
        *r,
        "Web search results for \"jthread\":\n"
        "1. std::jthread - cppreference.com\n   https://en.cppreference.com/w/cpp/thread/jthread\n"
        "   The class jthread represents a single thread of execution.\n"
        "2. Second hit\n   https://example.org/jthread\n   \n"
        "\nUse web_fetch on the most relevant URL(s) to read the full text.\n");
    const auto html_reqs = server_.requests_to("/ddg/html/");
    ASSERT_EQ(html_reqs.size(), 1u);
    EXPECT_EQ(html_reqs[0].target, "/ddg/html/?q=jthread");
    // The Referer for this engine comes from its own setting, search_html_home, not from the
    // address the query is sent to.
    EXPECT_EQ(html_reqs[0].header("Referer"), server_.url() + "/ddg-home/");
    // Two hits were enough, so the lite page is left alone.
    EXPECT_TRUE(server_.requests_to("/lite-site/lite/").empty());
}

TEST_F(WebToolsTest, SearchReachesTheLitePageWhenOthersFail) {
    // The two earlier engines miss in different ways: this one with an error status, the next with
    // a 202 page that holds no results. Neither may end the search.
    server_.enqueue("/rss/search",
                    ScriptedReply{.status = 503, .body = "busy", .content_type = "text/plain"});
    server_.enqueue("/ddg/html/",
                    html("<html><body><div class=no-results>No results.</div></body></html>", 202));
    // In this layout a hit is spread over two table rows, the link in one and the snippet in the
    // next, so the parser has to pair them by order. The links also mix the redirect form with a
    // direct address, and the class attributes use single quotes.
    server_.enqueue("/lite-site/lite/",
                    html(R"html(<html><body><form action="/lite/"></form><table border="0">
<tr><td valign="top">1.&nbsp;</td><td><a rel="nofollow" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fone.example%2F&amp;rut=1" class='result-link'>One</a></td></tr>
<tr><td>&nbsp;&nbsp;&nbsp;</td><td class='result-snippet'>Snippet <b>one</b></td></tr>
<tr><td valign="top">2.&nbsp;</td><td><a rel="nofollow" href="https://two.example/" class='result-link'>Two</a></td></tr>
<tr><td>&nbsp;&nbsp;&nbsp;</td><td class='result-snippet'>Snippet two</td></tr>
</table></body></html>)html"));
    auto r = call("web_search", {{"query", "x y"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r,
              "Web search results for \"x y\":\n"
              "1. One\n   https://one.example/\n   Snippet one\n"
              "2. Two\n   https://two.example/\n   Snippet two\n"
              "\nUse web_fetch on the most relevant URL(s) to read the full text.\n");
    const auto lite = server_.requests_to("/lite-site/lite/");
    ASSERT_EQ(lite.size(), 1u);
    EXPECT_EQ(lite[0].target, "/lite-site/lite/?q=x+y");
    // Unlike the HTML engine, the lite page has no separate home setting: its Referer is
    // search_lite_url with a slash added.
    EXPECT_EQ(lite[0].header("Referer"), server_.url() + "/lite-site/");
}

TEST_F(WebToolsTest, SearchWithNothingFoundGivesTheNoResultsSentence) {
    // Two engines answer without hits; the RSS host does not answer at all.
    settings_.search_rss_url = "http://127.0.0.1:1";
    ToolRegistry registry;
    // Passing no approval callback is fine here, because searching never gets as far as asking the
    // user.
    register_web_tools(registry, settings_, nullptr);
    server_.enqueue("/ddg/html/", html("<html><body>rate limited</body></html>"));
    server_.enqueue("/lite-site/lite/", html("<html><body><table></table></body></html>"));
    auto r = testing::run_tool_text(registry, "web_search", Json{{"query", "anything"}}, env_);
    ASSERT_TRUE(r.ok());
    // Finding nothing is a successful result with advice in it, not an error, so the caller can
    // read what to try next. The suggested feed address is built from news_rss_url.
    EXPECT_EQ(*r,
              "No results parsed (search may be rate-limited). Try web_fetch on a specific URL you "
              "already know "
              "\xE2\x80\x94 e.g. a news RSS feed like "
              "https://news.test/rss/search?q=YOUR+QUERY&hl=en-US&gl=US&ceid=US:en");
    // The two requests are those to the HTML and lite engines; the feed request went to another
    // port and so isn't recorded here.
    EXPECT_EQ(server_.requests().size(), 2u);
}

// ---- web_fetch ----

TEST_F(WebToolsTest, FetchReturnsALongPageDirectly) {
    // 20,000 characters is well above the 12,000 the tool returns, so this covers both the cut and
    // the choice not to ask the reader.
    server_.enqueue("/article", html(page_with_text(20000)));
    auto r = call("web_fetch", {{"url", server_.url() + "/article"}});
    ASSERT_TRUE(r.ok());
    const std::string head = "[200 OK] " + server_.url() + "/article\n\n";
    ASSERT_TRUE(r->starts_with(head)) << r->substr(0, 200);
    // The status line is taken off first so that the count below covers page text alone. An exact
    // 12,000 also shows that no note is added for this kind of cut.
    const std::string text = r->substr(head.size());
    EXPECT_EQ(util::char_count(text), 12000u);  // cut to 12,000 characters
    EXPECT_TRUE(text.starts_with("Lorem ipsum dolor sit amet. Lorem"));
    EXPECT_EQ(text.find("dataLayer"), std::string::npos);
    // The reader is addressed by appending the full page URL to reader_url. An empty list means
    // that the page had enough text by itself.
    EXPECT_TRUE(server_.requests_to("/reader/" + server_.url() + "/article").empty());
}

TEST_F(WebToolsTest, FetchShortPageTriesTheReaderAndKeepsItsOwnTextWhenTheReaderHasLess) {
    // The page has 150 readable characters and the reader offers 80, so the page's own text is
    // kept, even though it came with a 404. The status is reported in the first line and does not
    // turn the fetch into an error.
    server_.enqueue("/short", html(page_with_text(150), 404));
    const std::string reader_path = "/reader/" + server_.url() + "/short";
    server_.enqueue(reader_path,
                    ScriptedReply{.body = std::string(80, 'r'), .content_type = "text/plain"});
    auto r = call("web_fetch", {{"url", server_.url() + "/short"}});
    ASSERT_TRUE(r.ok());
    // The expected text goes through the same converter as the tool's, so the character count is
    // checked separately; otherwise a converter that lost text would go unnoticed.
    const std::string own_text(util::trim(html_to_text(page_with_text(150))));
    ASSERT_EQ(util::char_count(own_text), 150u);
    EXPECT_EQ(*r, "[404 Not Found] " + server_.url() + "/short\n\n" + own_text);
    EXPECT_EQ(server_.requests_to(reader_path).size(), 1u);

    // A reader body of more than 99 characters wins over the short page.
    server_.enqueue("/short", html(page_with_text(150)));
    // After trimming, exactly 100 characters remain, the smallest count that wins. The page still
    // has 150, so the choice does not go to the longer text: a reader body that reaches the
    // threshold replaces the page, and "[via reader]" takes the place of the status line.
    server_.enqueue(reader_path, ScriptedReply{.body = "\n  " + std::string(100, 'R') + "  \n",
                                               .content_type = "text/plain"});
    r = call("web_fetch", {{"url", server_.url() + "/short"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "[via reader] " + server_.url() + "/short\n\n" + std::string(100, 'R'));
}

TEST_F(WebToolsTest, FetchOfAScriptOnlyPage) {
    // The noscript message must not count as readable text, otherwise the tool would return it as
    // if it were the page.
    server_.enqueue("/app", html("<!doctype html><html><head><script src=/main.js></script></head>"
                                 "<body><div id=\"root\"></div><noscript>You need to enable "
                                 "JavaScript.</noscript></body></html>"));
    // The reader fails too, but the page itself did answer, so the outcome is a successful result
    // with a remark instead of an error.
    server_.enqueue("/reader/" + server_.url() + "/app",
                    ScriptedReply{.status = 500, .body = "", .content_type = "text/plain"});
    auto r = call("web_fetch", {{"url", server_.url() + "/app"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "[200 OK] " + server_.url() +
                      "/app\n(no readable text \xE2\x80\x94 page may be JS-only)");
}

TEST_F(WebToolsTest, FetchWithoutSchemeUsesHttpsAndFallsBackToTheReader) {
    // The fake speaks plain HTTP, so the direct HTTPS attempt fails and only the reader answers.
    const std::string bare = "127.0.0.1:" + std::to_string(server_.port()) + "/doc";
    const std::string reader_path = "/reader/https://" + bare;
    // The body is 212 characters long, above the 99 that a reader text must exceed. Its blank line
    // after the title has to survive in the output.
    server_.enqueue(reader_path, ScriptedReply{.body = "Title: Doc\n\n" + std::string(200, 'd'),
                                               .content_type = "text/plain"});
    auto r = call("web_fetch", {{"url", bare}});
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "[via reader] https://" + bare + "\n\nTitle: Doc\n\n" + std::string(200, 'd'));
    EXPECT_EQ(server_.requests_to(reader_path).size(), 1u);
}

TEST_F(WebToolsTest, FetchFailsWhenNeitherPageNorReaderAnswers) {
    // Both addresses have to be unreachable for web_fetch to report an error; one answer from
    // either side would give a result.
    settings_.reader_url = "http://127.0.0.1:1/";
    ToolRegistry registry;
    register_web_tools(registry, settings_, nullptr);
    auto r = testing::run_tool_text(registry, "web_fetch", Json{{"url", "http://127.0.0.1:1/page"}},
                                    env_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "web_fetch request failed");
}

TEST_F(WebToolsTest, FetchFollowsRedirects) {
    server_.enqueue("/old", ScriptedReply{.status = 301,
                                          .body = "",
                                          .content_type = "text/html",
                                          .headers = {{"Location", "/new"}}});
    server_.enqueue("/new", html(page_with_text(400)));
    auto r = call("web_fetch", {{"url", server_.url() + "/old"}});
    ASSERT_TRUE(r.ok());
    // The status belongs to the final page, while the address shown is the one the caller asked
    // for, /old and not /new. The relative Location is resolved against the server.
    EXPECT_TRUE(r->starts_with("[200 OK] " + server_.url() + "/old\n\nLorem ipsum")) << *r;
}

// ---- http_request ----

TEST_F(WebToolsTest, RequestAsksBeforeSendingDataAndSendsTheBodyUnchanged) {
    server_.enqueue("/api/items", ScriptedReply{.status = 201, .body = "  {\"id\": 7}\n"});
    // The body is 518 characters: 15 of JSON, 500 spaces and END. The approval text quotes the
    // first 400, so it stops within the spaces, while the server must receive the whole body. The
    // é takes two bytes, so cutting by bytes instead of characters would give a different quote.
    const std::string body = "{\"name\":\"caf\xC3\xA9\"}" + std::string(500, ' ') + "END";
    auto r =
        call("http_request",
             {{"url", server_.url() + "/api/items"},
              {"method", "post"},
              {"body", body},
              {"headers", {{"X-Token", "abc"}, {"X-Number", 5}, {"Accept", "application/json"}}}});
    ASSERT_TRUE(r.ok());
    // The reply's outer whitespace is trimmed for display, although the request body is sent
    // exactly as given.
    EXPECT_EQ(*r, "[201 Created]\n{\"id\": 7}");
    ASSERT_EQ(approvals_.size(), 1u);
    EXPECT_EQ(approvals_[0].tool, "http_request");
    // The method arrived as "post" and is shown in upper case, the same form that goes over the
    // wire.
    EXPECT_EQ(approvals_[0].action,
              "POST " + server_.url() + "/api/items\n" + util::take_chars(body, 400));
    EXPECT_EQ(approvals_[0].reason, "sends data to an external service");
    const auto reqs = server_.requests_to("/api/items");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, body);
    EXPECT_EQ(reqs[0].header("X-Token"), "abc");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    EXPECT_EQ(reqs[0].header("X-Number"), "");      // only string values become headers
    EXPECT_EQ(reqs[0].header("Content-Type"), "");  // none is added
}

TEST_F(WebToolsTest, RequestDeniedSendsNothing) {
    allow_ = false;
    // The mixed spellings show that the check for methods that need approval ignores case.
    for (const char* method : {"DELETE", "put", "Patch"}) {
        auto r = call("http_request", {{"url", server_.url() + "/api/x"}, {"method", method}});
        // A refusal is a successful result whose text tells the model how to go on; an error could
        // invite it to try again.
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r,
                  "The user DENIED this request. Do NOT retry it; explain what you wanted to send "
                  "and ask how "
                  "they'd like to proceed.");
    }
    ASSERT_EQ(approvals_.size(), 3u);
    // The line break after the URL stays even when there is no body to quote.
    EXPECT_EQ(approvals_[1].action, "PUT " + server_.url() + "/api/x\n");
    EXPECT_TRUE(server_.requests().empty());

    // With no way to ask, the answer is no.
    ToolRegistry registry;
    register_web_tools(registry, settings_, nullptr);
    auto r =
        testing::run_tool_text(registry, "http_request",
                               Json{{"url", server_.url() + "/api/x"}, {"method", "POST"}}, env_);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->starts_with("The user DENIED this request."));
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(WebToolsTest, RequestReadOnlyMethodsAskNothing) {
    // A responder answers whatever comes in, so the cases need no queued replies. A HEAD response
    // carries no body in HTTP, hence the empty string.
    server_.set_responder([](const testing::RecordedRequest& req) {
        return ScriptedReply{.status = 200,
                             .body = req.method == "HEAD" ? "" : "pong",
                             .content_type = "text/plain"};
    });
    struct Case {
        Json args;
        std::string method, result;
    };
    const std::vector<Case> cases = {
        {{{"url", server_.url() + "/ping"}}, "GET", "[200 OK]\npong"},
        {{{"url", server_.url() + "/ping"}, {"method", "get"}}, "GET", "[200 OK]\npong"},
        {{{"url", server_.url() + "/ping"}, {"method", 42}},
         "GET",
         "[200 OK]\npong"},  // not a string: GET
        {{{"url", server_.url() + "/ping"}, {"method", "HEAD"}},
         "HEAD",
         "[200 OK] (empty response body)"},
    };
    for (const auto& c : cases) {
        // Clearing first makes the count of one below belong to the current case alone.
        server_.clear_requests();
        auto r = call("http_request", c.args);
        ASSERT_TRUE(r.ok()) << c.args.dump();
        EXPECT_EQ(*r, c.result) << c.args.dump();
        ASSERT_EQ(server_.requests().size(), 1u);
        EXPECT_EQ(server_.requests()[0].method, c.method);
    }
    EXPECT_TRUE(approvals_.empty());
}

TEST_F(WebToolsTest, RequestStatusLinesAndBodies) {
    server_.enqueue("/missing",
                    ScriptedReply{.status = 404, .body = "", .content_type = "text/plain"});
    // Trimming has to come before the cut: 13,001 characters lose the leading line break and are
    // then cut to 12,000. The other way round, the line break would use up a place and leave
    // 11,999.
    server_.enqueue("/big", ScriptedReply{.status = 500,
                                          .body = "\n" + std::string(13000, 'b'),
                                          .content_type = "text/plain"});
    server_.enqueue("/odd",
                    ScriptedReply{.status = 299, .body = "odd", .content_type = "text/plain"});
    server_.enqueue("/arr",
                    ScriptedReply{.status = 200, .body = "ok", .content_type = "text/plain"});

    auto r = call("http_request", {{"url", server_.url() + "/missing"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "[404 Not Found] (empty response body)");

    r = call("http_request", {{"url", server_.url() + "/big"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "[500 Internal Server Error]\n" + std::string(12000, 'b'));

    r = call("http_request", {{"url", server_.url() + "/odd"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "[299]\nodd");  // no standard phrase for this code

    // Headers given as an array are ignored.
    r = call("http_request", {{"url", server_.url() + "/arr"},
                              {"headers", Json::array({"X-A: 1", {{"X-B", "2"}}})}});
    ASSERT_TRUE(r.ok());
    const auto reqs = server_.requests_to("/arr");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("X-A"), "");
    EXPECT_EQ(reqs[0].header("X-B"), "");
}

TEST_F(WebToolsTest, DownloadsStopAtTheCapAndSaySo) {
    // One mebibyte over the cap, so the reply can't be read in full by either tool.
    const std::string huge(kMaxDownloadBytes + 1024 * 1024, 'z');
    const std::string note = "[download cut at 8 MB: the rest of the response was not read]";
    server_.enqueue("/huge",
                    ScriptedReply{.status = 200, .body = huge, .content_type = "text/plain"});
    // The closing tags lie beyond the cap, so the converter works on a page that breaks off inside
    // its paragraph and must still return the text.
    server_.enqueue("/page", html("<html><body><p>" + huge + "</p></body></html>"));
    // Exactly the cap is the boundary case: nothing is left unread, so no note may appear.
    server_.enqueue("/fits", ScriptedReply{.status = 200,
                                           .body = std::string(kMaxDownloadBytes, 'y'),
                                           .content_type = "text/plain"});

    auto r = call("http_request", {{"url", server_.url() + "/huge"}});
    ASSERT_TRUE(r.ok()) << r.error().full();
    // Two limits apply in turn: the download stops at the cap, then the text is cut to 12,000
    // characters. The note is added after the second cut, otherwise it would be cut away with the
    // rest.
    EXPECT_EQ(*r, "[200 OK]\n" + std::string(12000, 'z') + "\n\n" + note);
    r = call("web_fetch", {{"url", server_.url() + "/page"}});
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_TRUE(r->ends_with("z\n\n" + note)) << r->substr(r->size() - 200);
    r = call("http_request", {{"url", server_.url() + "/fits"}});
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->find("download cut"), std::string::npos);

    // The client keeps exactly the cap and stops reading there.
    util::HttpOptions o;
    // A small limit set directly on the client shows that the cap is an option of the client and
    // not fixed to the tools' value.
    o.max_body_bytes = 1000;
    server_.enqueue("/huge",
                    ScriptedReply{.status = 200, .body = huge, .content_type = "text/plain"});
    util::HttpRequest req;
    req.url = server_.url() + "/huge";
    auto resp = util::HttpClient(o).send(req);
    ASSERT_TRUE(resp.ok()) << resp.error().full();
    EXPECT_EQ(resp->body, std::string(1000, 'z'));
    // Reaching the cap is not a failure: the response is still ok, and this flag is how callers
    // learn that the body is incomplete.
    EXPECT_TRUE(resp->body_cut);
}

TEST_F(WebToolsTest, RequestFailures) {
    struct Case {
        Json args;
        std::string error;
    };
    // An empty method is still a string, so it is rejected as bad and does not fall back to GET
    // the way a number does. The header cases are refused before anything is sent, and a url of
    // the wrong type gets the same message as a missing one.
    const std::vector<Case> cases = {
        {{{"url", server_.url() + "/x"}, {"method", "PO ST"}}, "bad method PO ST"},
        {{{"url", server_.url() + "/x"}, {"method", ""}}, "bad method "},
        {{{"url", server_.url() + "/x"}, {"headers", {{"X-Evil", "a\r\nInjected: yes"}}}},
         "http_request failed"},
        {{{"url", server_.url() + "/x"}, {"headers", {{"Bad Name", "v"}}}}, "http_request failed"},
        {{{"url", "http://127.0.0.1:1/x"}}, "http_request failed"},
        {{{"method", "GET"}}, "missing string argument 'url'"},
        {{{"url", 5}}, "missing string argument 'url'"},
    };
    for (const auto& c : cases) {
        auto r = call("http_request", c.args);
        ASSERT_FALSE(r.ok()) << c.args.dump();
        EXPECT_EQ(r.error().message, c.error) << c.args.dump();
    }
    EXPECT_TRUE(server_.requests().empty());
    // The bad method was still put to the user first, as every method but GET and HEAD is.
    EXPECT_EQ(approvals_.size(), 2u);
}

TEST_F(WebToolsTest, MissingArgumentsSendNothing) {
    // Both tools name the missing argument by its own key, which is why the key travels with the
    // tool name here.
    for (const auto& [tool, key] : std::vector<std::pair<std::string, std::string>>{
             {"web_search", "query"}, {"web_fetch", "url"}}) {
        auto r = call(tool, Json::object());
        ASSERT_FALSE(r.ok()) << tool;
        EXPECT_EQ(r.error().message, "missing string argument '" + key + "'");
    }
    EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace ruvo::tools
