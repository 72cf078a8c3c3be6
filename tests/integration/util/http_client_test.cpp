/*
 * Checks HttpClient against a scripted server running in the same process. A test first sets
 * replies, by path with enqueue or for any request with set_responder, then sends, then looks at
 * what the caller got and often at what the server recorded. Replies must be in place before send,
 * because send returns only when the exchange is over. Where both kinds are set, the tests count
 * on the queued reply for a path being used before the responder. Time limits are checked with
 * bounds set well between the limit and the server's delay. The last two tests cover plain text
 * helpers and need no server.
 */
#include "util/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fake_http_server.hpp"
#include "test_support.hpp"

namespace ruvo::util {
namespace {

using namespace std::chrono_literals;
using ruvo::testing::FakeHttpServer;
using ruvo::testing::RecordedRequest;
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
    // Response headers are found whatever the case of the name asked for.
    EXPECT_EQ(resp->header("CONTENT-TYPE"), "application/json");

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    // The reply was queued for "/api" alone, so the query plays no part in choosing it but must
    // still reach the server.
    EXPECT_EQ(reqs[0].target, "/api?q=1");
    EXPECT_EQ(reqs[0].header("X-Token"), "abc");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("User-Agent"), "ruvo-test/1");
    // A header that is absent reads as an empty text. An Expect header would ask the server for a
    // go-ahead before the body is sent, which costs a wait.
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
        // Drops the request of the case before, so that the count of one below speaks for this
        // case alone.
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

TEST(HttpClient, ErrorStatusIsAResponseNotAnError) {
    FakeHttpServer server;
    server.enqueue("/missing",
                   ScriptedReply{.status = 404, .body = "gone", .content_type = "text/plain"});
    auto resp = HttpClient().send(HttpRequest{.url = server.url() + "/missing"});
    // A result is an error only when the exchange itself fails; a 404 that arrives whole is an
    // ordinary response, and callers must look at the status themselves.
    ASSERT_TRUE(resp.ok());
    EXPECT_EQ(resp->status, 404);
    EXPECT_EQ(resp->body, "gone");
}

TEST(HttpClient, FollowsRedirectsKeepingTheLastHeadersOnly) {
    FakeHttpServer server;
    server.enqueue("/from", ScriptedReply{.status = 302,
                                          .body = "",
                                          .headers = {{"Location", "/to"}, {"X-First", "1"}}});
    server.enqueue("/to",
                   ScriptedReply{.status = 200, .body = "landed", .headers = {{"X-Second", "2"}}});
    auto resp = HttpClient().send(HttpRequest{.url = server.url() + "/from"});
    ASSERT_TRUE(resp.ok());
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "landed");
    // The Location was only "/to", so the client has to complete it from the address it came from.
    EXPECT_EQ(resp->effective_url, server.url() + "/to");
    EXPECT_EQ(resp->header("x-second"), "2");
    // Headers of the redirect must not mix with those of the final reply.
    EXPECT_EQ(resp->header("x-first"), "");

    // Queued once more for the second client, which must hand back the 302 itself with its
    // Location.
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
    HttpClient client(HttpOptions{.total_timeout = 200ms});
    auto started = std::chrono::steady_clock::now();
    auto resp = client.send(HttpRequest{.url = server.url() + "/slow"});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(resp.ok());
    // The bound lies between the 200 ms limit and the 1500 ms delay: a client that waits for the
    // reply takes too long, while a slow machine still has a second to spare.
    EXPECT_LT(took, 1200ms) << "the reply was awaited instead of cut off";
}

TEST(HttpClient, CancelFlagAbortsASlowReply) {
    FakeHttpServer server;
    server.enqueue("/slow", ScriptedReply{.body = "late", .delay = 1500ms});
    HttpClient client;
    std::stop_source cancel;
    // The stop comes 100 ms in, long before the reply at 1500 ms, so the exchange is still waiting
    // when it is cancelled.
    auto canceller = ruvo::testing::stop_after(cancel, 100ms);
    auto started = std::chrono::steady_clock::now();
    auto resp = client.send(HttpRequest{.url = server.url() + "/slow"}, cancel.get_token());
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().message, "request cancelled");
    EXPECT_LT(took, 1200ms);
}

// A server that holds an exchange until the test lets it go (or a long while passes).
class Hold {
  public:
    // Called on the server's thread: tells the test the exchange is held, then waits.
    void hold() {
        // A promise can be set only once and gives out its future only once, so each Hold serves a
        // single exchange.
        reached_.set_value();
        // The limit of 20 s keeps a client that ignores the stop from hanging the test for good:
        // the server goes on, and gave_up_ records that it had to.
        gave_up_ = release_.get_future().wait_for(20s) == std::future_status::timeout;
    }
    void wait_reached() { reached_.get_future().wait(); }
    void release() { release_.set_value(); }
    bool gave_up() const { return gave_up_; }

  private:
    std::promise<void> reached_;
    std::promise<void> release_;
    // Written on the server's thread and read on the test's, hence atomic.
    std::atomic<bool> gave_up_{false};
};

TEST(HttpClient, CancelEndsAStalledExchangeWhileTheServerStillHoldsIt) {
    struct Case {
        const char* name;
        bool mid_body;  // else the server says nothing at all
    };
    for (const Case c : {Case{"accepts and never answers", false}, Case{"stops mid-body", true}}) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        Hold hold;
        if (c.mid_body) {
            server.enqueue("/stall", ScriptedReply{.chunks = {"first piece ", "never sent"},
                                                   .before_chunk = [&](std::size_t i) {
                                                       // Piece 0 has already gone out when the server stops
                                                       // here, so the client is cut off in the middle of a
                                                       // body.
                                                       if (i == 1) hold.hold();
                                                   }});
        } else {
            server.set_responder([&](const auto&) {
                hold.hold();
                return ScriptedReply{.body = "late"};
            });
        }
        // Queued by path because in the silent case the responder would hold this request too, and
        // a Hold cannot be used twice.
        server.enqueue("/next", ScriptedReply{.body = "next answered"});

        // The total limit is set to zero so that it does not end the exchange; the stop is meant
        // to be the only thing that does.
        HttpClient client(HttpOptions{.total_timeout = 0ms});
        std::stop_source stop;
        std::jthread canceller([&] {
            // Waiting for the hold makes sure the stop lands in the middle of the exchange and not
            // before the request has reached the server.
            hold.wait_reached();
            stop.request_stop();
        });
        std::string seen;
        auto resp = client.send(
            HttpRequest{.url = server.url() + "/stall",
                        .on_data = [&](int, std::string_view piece) { seen.append(piece); }},
            stop.get_token());
        // Read straight after send returns: if the server had already waited out its 20 s, the
        // client left only because the server went on.
        const bool returned_while_held = !hold.gave_up();
        ASSERT_FALSE(resp.ok());
        EXPECT_EQ(resp.error().message, "request cancelled");
        EXPECT_TRUE(returned_while_held) << "the client waited for the server instead of leaving";
        // The stop may overtake the first piece, so nothing, a part or the whole of it may have
        // been seen, but no byte of the second.
        EXPECT_TRUE(std::string_view("first piece ").starts_with(seen)) << seen;

        // The stalled exchange blocks nothing else: the next request is answered while the
        // server still holds the first one.
        auto next = client.send(HttpRequest{.url = server.url() + "/next"});
        EXPECT_FALSE(hold.gave_up());
        // Let go before the next ASSERT, which would leave the test with the server's thread still
        // waiting.
        hold.release();
        ASSERT_TRUE(next.ok()) << next.error().full();
        EXPECT_EQ(next->body, "next answered");
    }
}

TEST(HttpClient, SilenceEndsAQuietExchangeButNotASlowSteadyOne) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool fails;
    };
    const std::vector<std::string> pieces(8, "piece ");
    // The limit is 400 ms of silence. Both quiet cases pause for 1500 ms, one before any byte and
    // one after three pieces. The steady case takes over a second for its eight pieces, yet no gap
    // is longer than 150 ms, so it passes only if the count starts again with each piece.
    const Case cases[] = {
        {"quiet before the first byte", ScriptedReply{.body = "late", .delay = 1500ms}, true},
        {"quiet halfway",
         ScriptedReply{.chunks = pieces,
                       .before_chunk =
                           [](std::size_t i) {
                               if (i == 3) std::this_thread::sleep_for(1500ms);
                           }},
         true},
        {"slow but steady", ScriptedReply{.chunks = pieces, .chunk_gap = 150ms}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.enqueue("/s", c.reply);
        HttpClient client(HttpOptions{.silence_timeout = 400ms});
        auto resp = client.send(HttpRequest{.url = server.url() + "/s"});
        if (c.fails) {
            ASSERT_FALSE(resp.ok());
            // The 400 ms are told in seconds with a fraction, and the text is the same whether or
            // not some of the body had come.
            EXPECT_EQ(resp.error().message, "no reply from the server for 0.4 s");
        } else {
            ASSERT_TRUE(resp.ok()) << resp.error().full();
            EXPECT_EQ(resp->body.size(), 8 * std::string("piece ").size());
        }
    }
}

TEST(HttpClient, DeliversBodyPiecesAsTheyArrive) {
    FakeHttpServer server;
    std::promise<void> seen_first;
    // Set only if the wait for the first piece runs out. A client that gathers the whole body
    // before handing it on would cause that, since the second piece is not sent until the first
    // has been seen.
    std::atomic<bool> held_long{false};
    server.enqueue("/stream", ScriptedReply{.status = 207,
                                            .chunks = {"data: one\n\n", "data: two\n\n"},
                                            .before_chunk = [&](std::size_t i) {
                                                // The second piece waits until the client
                                                // has handed on the first.
                                                if (i == 1 && seen_first.get_future().wait_for(
                                                                  10s) != std::future_status::ready)
                                                    held_long = true;
                                            }});
    std::vector<std::pair<int, std::string>> pieces;
    auto resp = HttpClient().send(HttpRequest{.url = server.url() + "/stream",
                                              .on_data = [&](int status, std::string_view piece) {
                                                  // Only the first piece may set the promise; setting
                                                  // it twice would throw.
                                                  if (pieces.empty()) seen_first.set_value();
                                                  pieces.emplace_back(status, piece);
                                              }});
    ASSERT_TRUE(resp.ok()) << resp.error().full();
    EXPECT_FALSE(held_long.load()) << "the first piece reached the caller only with the rest";
    ASSERT_FALSE(pieces.empty());
    std::string joined;
    // The client may split or join pieces differently from the server, so only the joined text is
    // compared, while the status must come with each piece.
    for (const auto& [status, piece] : pieces) {
        EXPECT_EQ(status, 207);
        joined += piece;
    }
    EXPECT_EQ(joined, "data: one\n\ndata: two\n\n");
    // Handing pieces on does not empty the response: the full body is kept as well.
    EXPECT_EQ(resp->body, joined);
}

TEST(HttpClient, BodyCapKeepsWhatFitsAndSaysItWasCut) {
    const std::string big(200'000, 'x');
    const std::vector<std::string> chunks(50, std::string(4000, 'y'));
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::size_t cap;
        std::size_t kept;
        bool cut;
    };
    // The streamed body is 50 pieces of 4000 bytes. A cap of 10,000 falls inside the third, so
    // 8000 bytes are kept whole and 2000 more from a piece that must be split. A body of exactly
    // the cap is not cut: the mark means that something was left out.
    const Case cases[] = {
        {"whole body past the cap", ScriptedReply{.body = big}, 1000, 1000, true},
        {"streamed body past the cap", ScriptedReply{.chunks = chunks}, 10'000, 10'000, true},
        {"body under the cap", ScriptedReply{.body = "short"}, 1000, 5, false},
        {"body exactly the cap", ScriptedReply{.body = std::string(1000, 'z')}, 1000, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server;
        server.enqueue("/b", c.reply);
        auto resp = HttpClient(HttpOptions{.max_body_bytes = c.cap})
                        .send(HttpRequest{.url = server.url() + "/b"});
        // Going past the cap is not an error; callers learn of it only from body_cut.
        ASSERT_TRUE(resp.ok()) << resp.error().full();
        EXPECT_EQ(resp->body.size(), c.kept);
        EXPECT_EQ(resp->body_cut, c.cut);
    }
}

TEST(HttpClient, RedirectsChangeTheMethodAsBrowsersDo) {
    struct Case {
        std::string method;
        int status;
        std::string method_after;
        std::string body_after;
    };
    // A 303 turns POST, PUT and PATCH into GET. A 301 or 302 does so for POST, while PUT passes a
    // 302 unchanged. 307 and 308 keep method and body. Whenever the method becomes GET, the body
    // is dropped with it.
    const Case cases[] = {
        {"POST", 301, "GET", ""},    {"POST", 302, "GET", ""},      {"POST", 303, "GET", ""},
        {"PUT", 303, "GET", ""},     {"POST", 307, "POST", "form"}, {"PUT", 308, "PUT", "form"},
        {"PUT", 302, "PUT", "form"}, {"PATCH", 303, "GET", ""},     {"GET", 302, "GET", ""},
    };
    FakeHttpServer server;
    server.set_responder([](const auto&) { return ScriptedReply{.body = "landed"}; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.status));
        server.clear_requests();
        // Only "/from" is queued; the landing page comes from the responder, whatever method
        // arrives there.
        server.enqueue("/from",
                       ScriptedReply{.status = c.status, .headers = {{"Location", "/to"}}});
        auto resp = HttpClient().send(HttpRequest{.method = c.method,
                                                  .url = server.url() + "/from",
                                                  .headers = {{"Content-Type", "text/plain"}},
                                                  .body = c.method == "GET" ? "" : "form"});
        ASSERT_TRUE(resp.ok()) << resp.error().full();
        EXPECT_EQ(resp->body, "landed");
        auto to = server.requests_to("/to");
        ASSERT_EQ(to.size(), 1u);
        EXPECT_EQ(to[0].method, c.method_after);
        EXPECT_EQ(to[0].body, c.body_after);
    }
}

TEST(HttpClient, RedirectChainsStopAfterTenHops) {
    FakeHttpServer server;
    // /hop/N sends on to /hop/N-1; /hop/0 answers.
    server.set_responder([](const RecordedRequest& r) {
        // Cuts the five characters of "/hop/" off the path, so "/hop/10" gives 10.
        const int n = std::stoi(r.path.substr(std::string("/hop/").size()));
        if (n == 0) return ScriptedReply{.body = "end"};
        return ScriptedReply{.status = 302,
                             .headers = {{"Location", "/hop/" + std::to_string(n - 1)}}};
    });
    // Starting at 10 takes exactly ten redirects to reach "/hop/0", the longest chain allowed.
    auto ten = HttpClient().send(HttpRequest{.url = server.url() + "/hop/10"});
    ASSERT_TRUE(ten.ok()) << ten.error().full();
    EXPECT_EQ(ten->body, "end");
    EXPECT_EQ(ten->effective_url, server.url() + "/hop/0");

    server.clear_requests();
    auto eleven = HttpClient().send(HttpRequest{.url = server.url() + "/hop/11"});
    ASSERT_FALSE(eleven.ok());
    EXPECT_NE(eleven.error().message.find("redirects"), std::string::npos)
        << eleven.error().message;
    // The first request asks for "/hop/11" and ten followed redirects lead down to "/hop/1", which
    // makes 11 requests. The answer from "/hop/1" is the eleventh redirect and must not be
    // followed.
    EXPECT_EQ(server.requests().size(), 11u) << "the eleventh redirect was followed";
}

TEST(HttpClient, CredentialsStayWithTheFirstAddressOnRedirects) {
    FakeHttpServer first;
    FakeHttpServer other;
    other.set_responder([](const auto&) { return ScriptedReply{.body = "elsewhere"}; });
    first.set_responder([](const auto&) { return ScriptedReply{.body = "here"}; });
    // Two headers that carry credentials and a plain one, which shows that a change of server
    // removes only the former.
    const Headers secrets = {{"Authorization", "Bearer key"}, {"Cookie", "s=1"}, {"X-Plain", "1"}};

    // A redirect within the same server keeps the credentials, or pages behind a login would stop
    // working after one.
    first.enqueue("/same", ScriptedReply{.status = 302, .headers = {{"Location", "/here"}}});
    auto same = HttpClient().send(HttpRequest{.url = first.url() + "/same", .headers = secrets});
    ASSERT_TRUE(same.ok()) << same.error().full();
    auto here = first.requests_to("/here");
    ASSERT_EQ(here.size(), 1u);
    EXPECT_EQ(here[0].header("Authorization"), "Bearer key");
    EXPECT_EQ(here[0].header("Cookie"), "s=1");

    first.enqueue("/away",
                  ScriptedReply{.status = 302, .headers = {{"Location", other.url() + "/there"}}});
    auto away = HttpClient().send(HttpRequest{.url = first.url() + "/away", .headers = secrets});
    ASSERT_TRUE(away.ok()) << away.error().full();
    EXPECT_EQ(away->body, "elsewhere");
    auto there = other.requests_to("/there");
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].header("Authorization"), "") << "the key went to another server";
    EXPECT_EQ(there[0].header("Cookie"), "");
    EXPECT_EQ(there[0].header("X-Plain"), "1");
}

TEST(HttpClient, HeadAsksForHeadersOnly) {
    FakeHttpServer server;
    server.set_responder([](const auto&) {
        return ScriptedReply{.body = "a body of some length", .headers = {{"X-Kind", "probe"}}};
    });
    auto resp = HttpClient().send(HttpRequest{.method = "HEAD", .url = server.url() + "/h"});
    ASSERT_TRUE(resp.ok()) << resp.error().full();
    EXPECT_EQ(resp->status, 200);
    // A reply to HEAD has no body even where its headers describe one, so the client must neither
    // wait for it nor report it.
    EXPECT_EQ(resp->body, "");
    EXPECT_EQ(resp->header("x-kind"), "probe");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "HEAD");
}

TEST(HttpClient, ConnectionRefusedIsATransportError) {
    int port;
    {
        // The server lives only inside this block; its end frees a port that was in use a moment
        // ago.
        FakeHttpServer probe;
        port = probe.port();
    }  // closed again: nothing listens there now
    auto resp = HttpClient(HttpOptions{.connect_timeout = 2s})
                    .send(HttpRequest{.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
    ASSERT_FALSE(resp.ok());
    // Only the presence of a message is checked, since its wording may depend on the system.
    EXPECT_FALSE(resp.error().message.empty());
}

TEST(HttpClient, RefusesHeadersWithLineBreaks) {
    FakeHttpServer server;
    // Any request that got through would be answered, so a failure here has to come from the
    // client's own refusal.
    server.set_responder([](const auto&) { return ScriptedReply{}; });
    HttpClient client;
    // A line break ends a header line in HTTP/1.1, so the text after it would be read as a header
    // of its own. The cases cover a break inside a value, a lone newline at the end of a value and
    // a break in a name.
    const Headers bad[] = {
        {{"Authorization", "Bearer key\r\nX-Injected: 1"}},
        {{"Authorization", "Bearer key\n"}},
        {{"X-Evil\r\nX-Injected", "1"}},
    };
    for (const auto& headers : bad) {
        auto resp = client.send(HttpRequest{.url = server.url() + "/", .headers = headers});
        EXPECT_FALSE(resp.ok());
    }
    // The refusal has to come before anything is sent: not one of the requests may reach the
    // server.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, FetchesOnlyWebUrls) {
    TempDir dir;
    write_text(dir / "local.txt", "private");
    FakeHttpServer server;
    // The same file is asked for directly and through a redirect, because a check of the first
    // address alone would not cover where a reply sends the client.
    server.enqueue(
        "/hop", ScriptedReply{.status = 302,
                              .headers = {{"Location", "file://" + (dir / "local.txt").string()}}});
    HttpClient client;
    auto direct = client.send(HttpRequest{.url = "file://" + (dir / "local.txt").string()});
    auto redirected = client.send(HttpRequest{.url = server.url() + "/hop"});
    for (const auto* r : {&direct, &redirected}) {
        // The body can be read only when there is a response, so this part reports leaked text,
        // and the two checks after the loop demand the errors.
        if (r->ok()) {
            EXPECT_EQ((*r)->body.find("private"), std::string::npos);
        }
    }
    EXPECT_FALSE(direct.ok());
    EXPECT_FALSE(redirected.ok());
}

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
    // Encoding goes byte by byte: the two UTF-8 bytes of one accented letter become "%C3%A9", with
    // capital hex digits. A space becomes "%20" and not a plus, and the slash is encoded too, so
    // the result fits a single path part or query value, not a whole URL.
    EXPECT_EQ(url_encode("a b&c=d/\xC3\xA9~._-"), "a%20b%26c%3Dd%2F%C3%A9~._-");
}

}  // namespace
}  // namespace ruvo::util
