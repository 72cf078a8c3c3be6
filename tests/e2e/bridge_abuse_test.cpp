// The bridge against a hostile or clumsy local program: refusals decided on the headers with
// the connection closed before any body, capped bodies, and commands that keep answering while
// event streams and stalled requests hold connections.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "bridge_session.hpp"

namespace ruvo::testing {
namespace {

// A raw connection to the bridge, for requests no well-behaved client would send.
class RawConn {
  public:
    explicit RawConn(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConn() { ::close(fd_); }
    RawConn(const RawConn&) = delete;
    RawConn& operator=(const RawConn&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& data) {
        return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }
    // Reads until the server closes the connection or `limit` passes; true when it closed.
    bool read_until_closed(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (!read_once()) return true;
        }
        return false;
    }
    // Reads until the first bytes of an answer came, the server closed the connection or
    // `limit` passed; true when bytes came.
    bool read_until_answered(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (got_.empty() && std::chrono::steady_clock::now() < until) {
            if (!read_once()) break;
        }
        return !got_.empty();
    }
    const std::string& got() const { return got_; }

  private:
    // One read of at most 100 ms; false when the connection was closed.
    bool read_once() {
        char buf[4096];
        timeval tv{0, 100'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n == 0) return false;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (n > 0) got_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string got_;
};

class BridgeAbuse : public BridgeFixture {
  protected:
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
};

TEST_F(BridgeAbuse, RefusesOnTheHeadersAndClosesWithoutReadingTheBody) {
    start();
    struct Case {
        const char* what;
        std::string head;
        const char* status;
    };
    const std::string cmd = "POST /api/invoke/ruvo_get_status HTTP/1.1\r\n";
    const std::string auth = "Authorization: Bearer " + token_ + "\r\n";
    const std::vector<Case> cases = {
        {"no token, 1 GB announced", cmd + "Host: " + host() + "\r\nContent-Length: 1000000000\r\n",
         "401"},
        {"foreign host",
         cmd + "Host: evil.example:80\r\n" + auth + "Content-Length: 1000000000\r\n", "421"},
        {"foreign origin",
         cmd + "Host: " + host() + "\r\nOrigin: http://evil.example\r\n" + auth +
             "Content-Length: 1000000000\r\n",
         "403"},
        {"token but 5 MiB body",
         cmd + "Host: " + host() + "\r\n" + auth + "Content-Length: " + std::to_string(5 << 20) +
             "\r\n",
         "413"},
    };
    for (const auto& c : cases) {
        RawConn conn(port_);
        ASSERT_TRUE(conn.connected());
        ASSERT_TRUE(conn.send(c.head + "\r\n" + std::string(64 * 1024, 'x')));
        // The answer comes without the body, and the connection ends: the rest of the body
        // is never read, so it cannot pile up in the program.
        EXPECT_TRUE(conn.read_until_closed(3s)) << c.what << ": still open, got " << conn.got();
        EXPECT_TRUE(conn.got().starts_with(std::string("HTTP/1.1 ") + c.status))
            << c.what << ": " << conn.got();
    }
    // A body under the cap is still taken.
    auto r = invoke("ruvo_get_status", "{}" + std::string(1 << 20, ' '));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
}

TEST_F(BridgeAbuse, CommandsAnswerWhileStreamsAndStalledRequestsHoldConnections) {
    start();
    std::vector<std::unique_ptr<RawConn>> streams, stalled;
    for (int i = 0; i < 40; ++i) {
        streams.push_back(std::make_unique<RawConn>(port_));
        ASSERT_TRUE(streams.back()->send("GET /api/events HTTP/1.1\r\nHost: " + host() +
                                         "\r\nAuthorization: Bearer " + token_ + "\r\n\r\n"));
        // One at a time, so that "oldest" is well defined: the next opens once this one
        // has been answered (slow builds, a sanitizer's say, take more than a moment).
        ASSERT_TRUE(streams.back()->read_until_answered(5s)) << "stream " << i;
    }
    for (int i = 0; i < 60; ++i) {
        stalled.push_back(std::make_unique<RawConn>(port_));
        ASSERT_TRUE(stalled.back()->send(
            "POST /api/invoke/ruvo_get_status HTTP/1.1\r\nHost: " + host() + "\r\n"));
    }
    for (int i = 0; i < 5; ++i) {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(3, 0);
        auto r = c.Post("/api/invoke/ruvo_get_status", {{"Authorization", "Bearer " + token_}},
                        "{}", "application/json");
        ASSERT_TRUE(r) << "command " << i << " got no answer within 3 s";
        EXPECT_EQ(r->status, 200);
    }
    // Streams are capped: the oldest were closed, the newest eight still stream.
    for (int i = 0; i < 40; ++i) {
        const bool closed = streams[i]->read_until_closed(i < 32 ? 2000ms : 100ms);
        EXPECT_EQ(closed, i < 32) << "stream " << i;
        EXPECT_TRUE(streams[i]->got().starts_with("HTTP/1.1 200")) << i;
    }
    // Requests whose headers never finish are dropped within the header time.
    for (auto& s : stalled) EXPECT_TRUE(s->read_until_closed(3s));
    for (auto& s : stalled) EXPECT_EQ(s->got(), "");
}

// Heads that two parsers could read two ways (which Content-Length, which Host, which token) or
// that hide bytes (folded lines, NUL) are refused whole, even with every check passed.
TEST_F(BridgeAbuse, RefusesAmbiguousHeads) {
    start();
    const std::string cmd = "POST /api/invoke/ruvo_get_status HTTP/1.1\r\n";
    const std::string host_line = "Host: " + host() + "\r\n";
    const std::string auth = "Authorization: Bearer " + token_ + "\r\n";
    const std::string nul(1, '\0');
    struct Case {
        const char* what;
        std::string head;
    };
    const std::vector<Case> cases = {
        {"two Content-Length",
         cmd + host_line + auth + "Content-Length: 2\r\nContent-Length: 40\r\n"},
        {"two Content-Length, same value",
         cmd + host_line + auth + "Content-Length: 2\r\ncontent-length: 2\r\n"},
        {"two Host", cmd + host_line + "Host: evil.example\r\n" + auth + "Content-Length: 2\r\n"},
        {"two Authorization",
         cmd + host_line + auth + "Authorization: Bearer x\r\nContent-Length: 2\r\n"},
        {"folded line (space)",
         cmd + host_line + auth + "X-Note: a\r\n b: c\r\nContent-Length: 2\r\n"},
        {"folded line (tab)", cmd + host_line + auth + "X-Note: a\r\n\tb\r\nContent-Length: 2\r\n"},
        {"NUL in a value",
         cmd + host_line + auth + "X-Note: a" + nul + "b\r\nContent-Length: 2\r\n"},
        {"NUL in a name", cmd + host_line + auth + "X-N" + nul + "ote: a\r\nContent-Length: 2\r\n"},
        {"NUL in the target", "POST /api/invoke/ruvo_get_status" + nul + "x HTTP/1.1\r\n" +
                                  host_line + auth + "Content-Length: 2\r\n"},
    };
    for (const auto& c : cases) {
        RawConn conn(port_);
        ASSERT_TRUE(conn.connected());
        ASSERT_TRUE(conn.send(c.head + "\r\n{}"));
        EXPECT_TRUE(conn.read_until_closed(3s)) << c.what << ": still open, got " << conn.got();
        EXPECT_TRUE(conn.got().starts_with("HTTP/1.1 400")) << c.what << ": " << conn.got();
    }
    // The same command with one of each is answered.
    RawConn conn(port_);
    ASSERT_TRUE(
        conn.send(cmd + host_line + auth + "Content-Length: 2\r\nConnection: close\r\n\r\n{}"));
    EXPECT_TRUE(conn.read_until_closed(3s));
    EXPECT_TRUE(conn.got().starts_with("HTTP/1.1 200")) << conn.got();
}

// Only a command with its token has its body read. Anything else that announces a body is
// answered at once, as if it had none, and the connection is closed: the body is never waited
// for, so it cannot hold the connection.
TEST_F(BridgeAbuse, ReadsBodiesOnlyForCommandsWithTheToken) {
    start();
    const std::string host_line = "Host: " + host() + "\r\n";
    struct Case {
        const char* what;
        std::string head;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"page with a body", "GET / HTTP/1.1\r\n" + host_line + "Content-Length: 100000\r\n",
         "200"},
        {"page with a chunked body",
         "GET / HTTP/1.1\r\n" + host_line + "Transfer-Encoding: chunked\r\n", "200"},
        {"other method with a body",
         "PUT /index.html HTTP/1.1\r\n" + host_line + "Content-Length: 100000\r\n", "405"},
        {"unknown api path with the token and a body",
         "POST /api/other HTTP/1.1\r\n" + host_line + "Authorization: Bearer " + token_ +
             "\r\nContent-Length: 100000\r\n",
         "405"},
    };
    for (const auto& c : cases) {
        RawConn conn(port_);
        ASSERT_TRUE(conn.connected());
        // A few bytes of the body, the rest never comes.
        ASSERT_TRUE(conn.send(c.head + "\r\nabc"));
        EXPECT_TRUE(conn.read_until_closed(1s)) << c.what << ": still open, got " << conn.got();
        EXPECT_TRUE(conn.got().starts_with(std::string("HTTP/1.1 ") + c.status))
            << c.what << ": " << conn.got();
    }
}

// Token-less clients holding many connections, half with heads that never end and half with
// bodies that never end, leave the commands of the page untouched.
TEST_F(BridgeAbuse, TokenlessCrowdCannotTakeTheCommandSlots) {
    start();
    std::vector<std::unique_ptr<RawConn>> crowd;
    for (int i = 0; i < 300; ++i) {
        crowd.push_back(std::make_unique<RawConn>(port_));
        ASSERT_TRUE(crowd.back()->connected()) << i;
        const std::string head = "GET / HTTP/1.1\r\nHost: " + host() + "\r\n";
        ASSERT_TRUE(crowd.back()->send(i % 2 ? head : head + "Content-Length: 100000\r\n\r\nab"));
    }
    int answered = 0;
    std::string statuses;
    for (int i = 0; i < 21; ++i) {
        auto r = invoke("ruvo_get_status", "{}");
        if (r && r->status == 200) ++answered;
        statuses += r ? std::to_string(r->status) + " " : std::string("none ");
    }
    EXPECT_EQ(answered, 21) << statuses;
}

}  // namespace
}  // namespace ruvo::testing
