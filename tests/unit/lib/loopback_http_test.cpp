// The bridge's HTTP server on its own, with a screen and handler of the test's making: how
// connections are kept, which bodies are read, where commands and streams run, and that
// stopping ends everything. Runs on every system the server builds for.

#include "lib/loopback_http.hpp"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace ruvo::lib {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using asio::ip::tcp;

// A plain blocking client on one connection.
class Client {
  public:
    // The port comes from `Fixture::start()`. The connect overload without an error code throws,
    // so a server that isn't listening fails the test here and not at the first read.
    explicit Client(int port) : socket_(io_) {
        socket_.connect(
            tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)));
    }
    // Writes the whole text before returning. The text may hold several requests, or a body the
    // server will not read.
    void send(const std::string& text) { asio::write(socket_, asio::buffer(text)); }
    // One reply with a Content-Length body: its status line, headers and body.
    std::string reply() {
        // Read errors land in `ec` and don't throw, so a closed connection shows up as an empty or
        // short reply that the expectations can report.
        asio::error_code ec;
        // The returned length ends just after the blank line, but `buf_` may already hold more:
        // the body, or even the start of the next reply. Only `head` bytes are taken here for that
        // reason.
        const std::size_t head =
            asio::read_until(socket_, asio::dynamic_buffer(buf_), "\r\n\r\n", ec);
        if (ec) return "";
        std::string text = buf_.substr(0, head);
        buf_.erase(0, head);
        const auto at = text.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and `stoul` stops at the carriage return after
        // the digits. A reply without the header counts as having an empty body.
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(text.substr(at + 16));
        // Reads only what is missing: with a length of 20 and 5 bytes already buffered, it waits
        // for 15 more. Waiting for the full 20 would hang on a kept connection.
        if (buf_.size() < length)
            asio::read(socket_, asio::dynamic_buffer(buf_),
                       asio::transfer_exactly(length - buf_.size()), ec);
        text += buf_.substr(0, length);
        buf_.erase(0, std::min(length, buf_.size()));
        return text;
    }
    // Everything until the server closes the connection.
    std::string rest() {
        asio::error_code ec;
        // The read ends with an end-of-file error when the server closes, which is the expected
        // outcome and so goes unchecked. It blocks while the connection stays open. Bytes left
        // over from `reply()` come first in the result.
        asio::read(socket_, asio::dynamic_buffer(buf_), ec);
        return std::exchange(buf_, "");
    }

  private:
    // Must stay above `socket_`, which is built from it and has to be destroyed before it.
    asio::io_context io_;
    tcp::socket socket_;
    // Bytes received but not yet handed out; they carry over from one `reply()` to the next.
    std::string buf_;
};

HttpReply text(int status, std::string body) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Commands are POSTs to /cmd; /block waits until released; /stream streams two chunks and
// waits for its stop.
struct Fixture {
    // One `set_value()` frees every handler waiting on `released`; a second call would throw.
    std::promise<void> release;
    // Shared, because two handlers wait on it at the same time in the busy-slots test.
    std::shared_future<void> released = release.get_future().share();
    // Counts handlers that have reached /block, so a test can poll until the slots are really
    // taken.
    std::atomic<int> blocked{0};
    std::mutex mu;
    std::vector<std::string> bodies;  // as the handler saw them
    // Declared last so that it is destroyed first, while the mutex, the list and the future its
    // handler uses still exist.
    LoopbackHttpServer server;

    explicit Fixture(HttpLimits limits = {})
        : server(
              [](const HttpRequest& req) {
                  // The second value marks the request as a command: POSTs count against
                  // `max_commands` and get their body read, while other methods do neither.
                  return Admission{std::nullopt, req.method == "POST"};
              },
              [this](const HttpRequest& req) { return handle(req); }, limits) {}

    // Can run on several server threads at once, as the two blocked commands show, hence the mutex
    // and the atomic.
    HttpReply handle(const HttpRequest& req) {
        {
            // Held for the append only. If the lock lasted into the /block wait, the next request
            // would stall here.
            std::lock_guard lock(mu);
            bodies.push_back(req.body);
        }
        if (req.path == "/block") {
            // Raised before the wait, so a count of 2 means both handlers are inside and holding
            // their slots.
            ++blocked;
            released.wait();
            return text(200, "released");
        }
        if (req.path == "/stream") {
            HttpReply r;
            // Captures nothing, since it runs after `handle()` has returned and `req` may be gone.
            r.stream = [](StreamWriter& out) {
                // A failed write means nobody can receive the rest, so the stream ends at once.
                if (!out.write("a") || !out.write("bc")) return;
                while (!out.stop_token().stop_requested()) std::this_thread::sleep_for(5ms);
            };
            return r;
        }
        // Echoes what the server passed on. An empty body leaves a trailing space, which is why
        // tests expect "GET /page ".
        return text(200, req.method + " " + req.path + " " + req.body);
    }
    int start() {
        // Port 0 lets the system pick a free one, so tests don't collide over a fixed number.
        auto port = server.start(0);
        EXPECT_TRUE(port.ok());
        return port.ok() ? *port : 0;
    }
};

// `extra` goes before the blank line, so it must be complete header lines, each ending in \r\n.
std::string post(const std::string& path, const std::string& body, const char* extra = "") {
    return "POST " + path +
           " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra + "\r\n" + body;
}

TEST(LoopbackHttp, KeepsTheConnectionAcrossCommandsAndPagesAndFramesBodies) {
    Fixture f;
    Client c(f.start());
    // Two requests sent at once: the second waits in the buffer behind the first body.
    c.send(post("/cmd", "{\"a\":1}") + "GET /page HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string first = c.reply();
    EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
    EXPECT_NE(first.find("Connection: keep-alive"), std::string::npos) << first;
    // Including the blank line in the match pins the whole body, not just its end.
    EXPECT_TRUE(first.ends_with("\r\n\r\nPOST /cmd {\"a\":1}")) << first;
    EXPECT_TRUE(c.reply().ends_with("\r\n\r\nGET /page ")) << "second request on the connection";
    c.send(post("/cmd", "", "Connection: close\r\n"));
    EXPECT_TRUE(c.reply().ends_with("\r\n\r\nPOST /cmd "));
    // `rest()` returns only once the server closes, and the empty result shows that nothing
    // followed the reply.
    EXPECT_EQ(c.rest(), "") << "closed after Connection: close";
}

TEST(LoopbackHttp, AnswersANonCommandWithoutReadingItsBodyAndCloses) {
    Fixture f;
    Client c(f.start());
    // The handler must see an empty body although five bytes were sent. The connection has to
    // close afterwards, because an unread "hello" would otherwise be taken for the start of the
    // next request.
    c.send("GET /page HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    std::string r = c.reply();
    EXPECT_NE(r.find("Connection: close"), std::string::npos) << r;
    EXPECT_TRUE(r.ends_with("\r\n\r\nGET /page ")) << r;
    EXPECT_EQ(c.rest(), "");
    // The handler filled the list on a server thread, so it is read under the same lock.
    std::lock_guard lock(f.mu);
    EXPECT_EQ(f.bodies, std::vector<std::string>{""});
}

TEST(LoopbackHttp, BusyCommandSlotsRefuseCommandsButNotPages) {
    HttpLimits limits;
    // Small enough for two blocked clients to use up; the third command must then be refused, not
    // queued.
    limits.max_commands = 2;
    Fixture f(limits);
    const int port = f.start();
    Client a(port), b(port);
    a.send(post("/block", ""));
    b.send(post("/block", ""));
    while (f.blocked < 2) std::this_thread::sleep_for(1ms);
    Client third(port);
    third.send(post("/cmd", "{}"));
    EXPECT_TRUE(third.reply().starts_with("HTTP/1.1 503")) << "both slots taken";
    Client page(port);
    page.send("GET /page HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(page.reply().ends_with("GET /page ")) << "pages do not wait for commands";
    f.release.set_value();
    EXPECT_TRUE(a.reply().ends_with("released"));
    EXPECT_TRUE(b.reply().ends_with("released"));
    Client again(port);
    // Both slots were held earlier, so a 200 here shows that finished commands give them back.
    again.send(post("/cmd", "{}"));
    EXPECT_TRUE(again.reply().starts_with("HTTP/1.1 200")) << "slots come back";
}

TEST(LoopbackHttp, StreamsChunksUntilTheServerStopsAndStopDoesNotWaitForThem) {
    Fixture f;
    Client c(f.start());
    c.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    {
        Client probe(f.server.port());  // the server still answers while the stream runs
        probe.send("GET /page HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(probe.reply().ends_with("GET /page "));
    }
    const auto start = std::chrono::steady_clock::now();
    // Stops from a second thread, because this one must already be blocked in `rest()` when the
    // stream is cut.
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        f.server.stop();
    });
    const std::string got = c.rest();
    stopper.join();
    // The bound includes the 200 ms pause before the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "stop waited for a timeout";
    // Each chunk is framed by its size in hex, so "a" arrives as 1\r\na\r\n and "bc" as
    // 2\r\nbc\r\n.
    const std::string body = got.substr(got.find("\r\n\r\n") + 4);
    EXPECT_NE(got.find("Transfer-Encoding: chunked"), std::string::npos) << got;
    // Both chunks, then the connection ends (a stopping server does not wait to end streams
    // cleanly).
    EXPECT_TRUE(body.starts_with("1\r\na\r\n2\r\nbc\r\n")) << body;
}

TEST(LoopbackHttp, ParsesHeadsAndRefusesAmbiguousOnes) {
    HttpRequest req;
    // The parser takes the head without its closing blank line. The blanks around the second X-Two
    // value are allowed.
    ASSERT_TRUE(parse_request_head(
        "GET /a/b?x=1 HTTP/1.1\r\nHost: h\r\nX-Two: 1\r\nx-two:  2 \r\nContent-Length: 0", req));
    EXPECT_EQ(req.path, "/a/b");
    EXPECT_EQ(req.target, "/a/b?x=1");
    EXPECT_EQ(req.header("X-TWO"), "1") << "other headers may repeat; the first counts";
    // Covers repeated Content-Length, Host and Authorization in any case, even with equal values,
    // then folded lines, NUL bytes, a target without a slash and a foreign protocol. The `sv`
    // suffix keeps the text after an embedded \0, which a plain C string would cut off.
    const std::string_view refused[] = {
        "GET / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1"sv,
        "GET / HTTP/1.1\r\nHost: a\r\nHOST: a"sv,
        "GET / HTTP/1.1\r\nAuthorization: a\r\nAuthorization: b"sv,
        "GET / HTTP/1.1\r\nX-A: a\r\n b"sv,
        "GET / HTTP/1.1\r\nX-A: a\r\n\tb: c"sv,
        "GET / HTTP/1.1\r\nX-A: a\0b"sv,
        "GET /\0 HTTP/1.1"sv,
        "GET noslash HTTP/1.1"sv,
        "GET / SPDY/3"sv,
    };
    for (const auto head : refused) {
        HttpRequest r;
        EXPECT_FALSE(parse_request_head(head, r)) << head;
    }
}

}  // namespace
}  // namespace ruvo::lib
