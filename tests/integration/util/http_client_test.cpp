/*
 * Runs the HTTP client against a fake server on loopback, checking both the response it returns
 * and the requests the server recorded. Replies are queued per path or produced by a responder,
 * and must be in place before the client sends. A completed exchange is a result whatever its
 * status, while time limits, cancellation, refused connections, malformed headers and addresses
 * outside the web come back as errors. Each client test starts its own server, so the tests share
 * no state. The last two tests check the status and encoding helpers without a server.
 */
#include "util/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_http_server.hpp"
#include "test_support.hpp"

namespace ruvo::util {
namespace {

using namespace std::chrono_literals;
using ruvo::testing::FakeHttpServer;
using ruvo::testing::ScriptedReply;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

TEST(HttpClient, SendsMethodHeadersAndBody) {
    FakeHttpServer server;
    server.enqueue("/api", ScriptedReply{.status = 201, .body = "{\"ok\":true}"});
    HttpClient client(HttpOptions{.user_agent = "ruvo-test/1"});

    auto resp = client.send(
        HttpRequest{.method = "post",
                    .url = server.url() + "/api?q=1",
                    .headers = {{"X-Token", "abc"}, {"Content-Type", "application/json"}},
                    .body = "{\"a\":1}"});
    ASSERT_TRUE(resp.ok()) << resp.error().full();
    EXPECT_EQ(resp->status, 201);
    EXPECT_EQ(resp->body, "{\"ok\":true}");
    // Header lookup ignores case. The scripted reply set no content type, so the value seen here
    // is the fake server's default.
    EXPECT_EQ(resp->header("CONTENT-TYPE"), "application/json");

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/api?q=1");
    EXPECT_EQ(reqs[0].header("X-Token"), "abc");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("User-Agent"), "ruvo-test/1");
    // With an Expect header, a client may hold back the body until the server agrees, which would
    // delay requests to servers that never reply to it.
    EXPECT_EQ(reqs[0].header("Expect"), "");
    EXPECT_EQ(reqs[0].body, "{\"a\":1}");
}

TEST(HttpClient, OtherMethodsAndUnlabelledBodies) {
    FakeHttpServer server;
    server.set_responder([](const auto&) { return ScriptedReply{.status = 200, .body = "x"}; });
    HttpClient client;
    struct Case {
        HttpRequest request;
        std::string method;
        std::string body;
    } cases[] = {
        {{.method = "GET", .url = server.url() + "/g"}, "GET", ""},
        {{.method = "PUT", .url = server.url() + "/p", .body = "raw"}, "PUT", "raw"},
        {{.method = "DELETE", .url = server.url() + "/d"}, "DELETE", ""},
        {{.method = "PATCH", .url = server.url() + "/p2", .body = "{}"}, "PATCH", "{}"},
    };
    for (const auto& c : cases) {
        // The server is shared by the cases, so earlier requests must be cleared for the count of
        // one to hold.
        server.clear_requests();
        auto resp = client.send(c.request);
        ASSERT_TRUE(resp.ok()) << c.method << ": " << resp.error().full();
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u) << c.method;
        EXPECT_EQ(reqs[0].method, c.method);
        EXPECT_EQ(reqs[0].body, c.body) << c.method;
        // No invented form label on a body the caller did not label.
        EXPECT_EQ(reqs[0].header("Content-Type"), "") << c.method;
    }
}

// Callers have to look at the status themselves: ok() says that a response arrived, not that the
// server was satisfied.
TEST(HttpClient, ErrorStatusIsAResponseNotAnError) {
    FakeHttpServer server;
    server.enqueue("/missing",
                   ScriptedReply{.status = 404, .body = "gone", .content_type = "text/plain"});
    auto resp = HttpClient().send(HttpRequest{.url = server.url() + "/missing"});
    ASSERT_TRUE(resp.ok());
    EXPECT_EQ(resp->status, 404);
    EXPECT_EQ(resp->body, "gone");
}

TEST(HttpClient, FollowsRedirectsKeepingTheLastHeadersOnly) {
    FakeHttpServer server;
    // X-First is sent on the first hop only, so finding it in the final response would mean that
    // headers of several hops had been merged.
    server.enqueue("/from", ScriptedReply{.status = 302,
                                          .body = "",
                                          .headers = {{"Location", "/to"}, {"X-First", "1"}}});
    server.enqueue("/to",
                   ScriptedReply{.status = 200, .body = "landed", .headers = {{"X-Second", "2"}}});
    auto resp = HttpClient().send(HttpRequest{.url = server.url() + "/from"});
    ASSERT_TRUE(resp.ok());
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "landed");
    EXPECT_EQ(resp->effective_url, server.url() + "/to");
    EXPECT_EQ(resp->header("x-second"), "2");
    EXPECT_EQ(resp->header("x-first"), "");

    // Queued again for the second client, which must stop at this reply and hand over the 302
    // together with its Location.
    server.enqueue("/from",
                   ScriptedReply{.status = 302, .body = "", .headers = {{"Location", "/to"}}});
    auto stay = HttpClient(HttpOptions{.follow_redirects = false})
                    .send(HttpRequest{.url = server.url() + "/from"});
    ASSERT_TRUE(stay.ok());
    EXPECT_EQ(stay->status, 302);
    EXPECT_EQ(stay->header("location"), "/to");
}

TEST(HttpClient, TotalTimeLimitEndsASlowReply) {
    FakeHttpServer server;
    server.enqueue("/slow", ScriptedReply{.body = "late", .delay = 1500ms});
    // The three times work together: the limit of 200 ms must end the request, the reply would
    // come after 1500 ms, and the bound of 1200 ms lies between them with room for a slow machine.
    HttpClient client(HttpOptions{.total_timeout = 200ms});
    auto started = std::chrono::steady_clock::now();
    auto resp = client.send(HttpRequest{.url = server.url() + "/slow"});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(resp.ok());
    EXPECT_LT(took, 1200ms) << "the reply was awaited instead of cut off";
}

TEST(HttpClient, CancelFlagAbortsASlowReply) {
    FakeHttpServer server;
    server.enqueue("/slow", ScriptedReply{.body = "late", .delay = 1500ms});
    HttpClient client;
    std::stop_source cancel;
    auto canceller = ruvo::testing::stop_after(cancel, 100ms);
    auto started = std::chrono::steady_clock::now();
    auto resp = client.send(HttpRequest{.url = server.url() + "/slow"}, cancel.get_token());
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(resp.ok());
    // The exact message tells a cancelled request apart from one that ended through a time limit
    // or a broken connection.
    EXPECT_EQ(resp.error().message, "request cancelled");
    EXPECT_LT(took, 1200ms);
}

TEST(HttpClient, ConnectionRefusedIsATransportError) {
    int port;
    {
        FakeHttpServer probe;
        // Borrowing the port of a server that then shuts down gives a number that was free a
        // moment ago, with no need to hard-code one.
        port = probe.port();
    }  // closed again: nothing listens there now
    auto resp = HttpClient(HttpOptions{.connect_timeout = 2s})
                    .send(HttpRequest{.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
    ASSERT_FALSE(resp.ok());
    // The wording may differ between platforms, so the test asks only for some message.
    EXPECT_FALSE(resp.error().message.empty());
}

TEST(HttpClient, RefusesHeadersWithLineBreaks) {
    FakeHttpServer server;
    // The server would answer anything, so a failure below can come only from the client refusing
    // to send.
    server.set_responder([](const auto&) { return ScriptedReply{}; });
    HttpClient client;
    // The breaks sit inside a value, at the end of a value and inside a name. A lone line feed
    // must be refused as well as the full CR LF pair.
    const Headers bad[] = {
        {{"Authorization", "Bearer key\r\nX-Injected: 1"}},
        {{"Authorization", "Bearer key\n"}},
        {{"X-Evil\r\nX-Injected", "1"}},
    };
    for (const auto& headers : bad) {
        auto resp = client.send(HttpRequest{.url = server.url() + "/", .headers = headers});
        EXPECT_FALSE(resp.ok());
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, FetchesOnlyWebUrls) {
    TempDir dir;
    write_text(dir / "local.txt", "private");
    FakeHttpServer server;
    // The redirect tries to lead from an allowed web address to a local file, so the scheme has to
    // be checked on later hops too and not just on the first URL.
    server.enqueue(
        "/hop", ScriptedReply{.status = 302,
                              .headers = {{"Location", "file://" + (dir / "local.txt").string()}}});
    HttpClient client;
    auto direct = client.send(HttpRequest{.url = "file://" + (dir / "local.txt").string()});
    auto redirected = client.send(HttpRequest{.url = server.url() + "/hop"});
    // The body is looked at only where a response exists. EXPECT lets the test go on, so leaked
    // file content is reported separately from the missing error.
    for (const auto* r : {&direct, &redirected}) {
        if (r->ok()) {
            EXPECT_EQ((*r)->body.find("private"), std::string::npos);
        }
    }
    EXPECT_FALSE(direct.ok());
    EXPECT_FALSE(redirected.ok());
}

// A code without a standard phrase, such as 599, gives the bare number with no trailing space.
TEST(StatusText, NumberAndStandardPhrase) {
    const std::pair<int, std::string> cases[] = {
        {200, "200 OK"},
        {404, "404 Not Found"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {599, "599"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

TEST(UrlEncode, KeepsOnlyUnreservedCharacters) {
    // A space becomes %20 here, not the + that web_search puts in its queries. The slash is
    // encoded too, so the function suits single components and would break a whole URL. Non-ASCII
    // text is encoded byte by byte: é gives %C3%A9.
    EXPECT_EQ(url_encode("a b&c=d/\xC3\xA9~._-"), "a%20b%26c%3Dd%2F%C3%A9~._-");
}

}  // namespace
}  // namespace ruvo::util
