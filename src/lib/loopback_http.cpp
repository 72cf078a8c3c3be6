/*
 * Accepts loopback connections on one thread and serves each from a thread of its own, reading
 * requests by hand from a byte buffer. accept_loop registers a Connection and starts serve, which
 * parses the head, runs the screen, reads the body, calls the handler and sends the reply, then
 * repeats until the connection closes. Connections and streams are kept in lists guarded by mu_. A
 * finished thread only marks itself done; reap joins it and closes its socket. stop must end the
 * acceptor first, so that no connection is added while the others are shut down.
 */
#include "lib/loopback_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::lib {
namespace {

constexpr const char* kTarget = "ruvo_lib::bridge";
using Clock = std::chrono::steady_clock;

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// closed peer into an error return instead of a SIGPIPE that would end the process. The send
// timeout covers each call, not the whole of `data`.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // includes the send timeout
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Content-Length is taken from r.body, so the caller must send exactly that body after this head.
// A chunked reply has no length up front and leaves the header out.
std::string head_of(const HttpReply& r, bool close, bool chunked) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    out += "Content-Type: " + r.content_type + "\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    if (chunked) {
        out += "Transfer-Encoding: chunked\r\n";
    } else {
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    }
    out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    return out;
}

HttpReply plain(int status, std::string text) {
    HttpReply r;
    r.status = status;
    r.body = std::move(text);
    return r;
}

// Waits until fd is readable or `until` passes; false on time-out or stop.
bool wait_readable(int fd, Clock::time_point until) {
    for (;;) {
        // `until` is a fixed point in time, so interrupted or repeated polls never extend the
        // wait. With 2500 ms left, the polls last at most 1000, 1000 and about 500 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

// Appends what arrives to `buf`; false when the peer closed, failed or the time is up.
bool read_some(int fd, std::string& buf, Clock::time_point until) {
    if (!wait_readable(fd, until)) return false;
    char tmp[16 * 1024];
    for (;;) {
        ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the peer closed its side in an orderly way; it ends the connection just
        // like an error.
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    }
}

}  // namespace

// For "GET /a?b=1 HTTP/1.1" the first space is at 3 and the last at 10, giving the method "GET",
// the target "/a?b=1" and the path "/a". On false, `req` may already be partly filled and must not
// be used.
bool parse_request_head(std::string_view head, HttpRequest& req) {
    auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    // A line with a single space has sp1 equal to sp2 and so lacks a target or a version.
    if (sp1 == std::string_view::npos || sp2 == sp1) return false;
    req.method = std::string(line.substr(0, sp1));
    req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    if (!line.substr(sp2 + 1).starts_with("HTTP/1.")) return false;
    if (req.target.empty() || req.target[0] != '/') return false;
    req.path = req.target.substr(0, req.target.find('?'));
    std::size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view h = head.substr(pos, end - pos);
        pos = end + 2;
        if (h.empty()) continue;
        auto colon = h.find(':');
        // One line without a colon, or with an empty name, rejects the whole request. Repeated
        // names are all kept, in the order they were sent.
        if (colon == std::string_view::npos || colon == 0) return false;
        req.headers.emplace_back(util::ascii_lower(h.substr(0, colon)),
                                 std::string(util::trim(h.substr(colon + 1))));
    }
    return true;
}

bool HttpRequest::has_header(std::string_view name) const {
    const std::string lower = util::ascii_lower(name);
    for (const auto& [k, v] : headers)
        if (k == lower) return true;
    return false;
}

// An absent header and an empty one both give ""; has_header tells them apart.
std::string HttpRequest::header(std::string_view name) const {
    const std::string lower = util::ascii_lower(name);
    for (const auto& [k, v] : headers)
        if (k == lower) return v;
    return "";
}

// Owned by connections_. The descriptor stays open until reap has joined the thread, so its number
// cannot be reused while stop or the thread may still call shutdown on it.
struct LoopbackHttpServer::Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

// Shared by streams_ and the serving thread, so it outlives its removal from the list when a newer
// stream takes its place.
struct LoopbackHttpServer::Stream {
    std::stop_source stop;
};

namespace {

class SocketStreamWriter : public StreamWriter {
  public:
    SocketStreamWriter(int fd, std::stop_token st) : fd_(fd), st_(std::move(st)) {}
    bool write(std::string_view data) override {
        // A chunk of size zero would end the chunked body, so an empty write sends nothing and
        // only checks whether the peer is still there.
        if (data.empty()) return !peer_gone();
        char size[32];
        // Chunk sizes are hexadecimal: 26 bytes of data are announced as "1a".
        auto [end, ec] = std::to_chars(size, size + sizeof size, data.size(), 16);
        std::string chunk(size, end);
        chunk += "\r\n";
        chunk += data;
        chunk += "\r\n";
        return send_all(fd_, chunk);
    }
    std::stop_token stop_token() const override { return st_; }

  private:
    bool peer_gone() const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        if (p.revents & (POLLHUP | POLLERR)) return true;
        char c;
        // Readable can mean data or end of stream. Peeking tells which without consuming anything:
        // only an orderly close returns 0.
        return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }
    int fd_;
    std::stop_token st_;
};

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Screen screen, Handler handler, HttpLimits limits)
    : screen_(std::move(screen)), handler_(std::move(handler)), limits_(limits) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
}

util::Result<int> LoopbackHttpServer::start(int port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return util::Error(std::strerror(errno));
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Binding to the loopback address keeps the port unreachable from other machines.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 128) != 0) {
        util::Error err(std::strerror(errno));
        ::close(listen_fd_);
        listen_fd_ = -1;
        return err;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    // Known before the first request can be accepted: the screen may compare against it.
    port_ = static_cast<int>(ntohs(addr.sin_port));
    // Started last, because the loop uses listen_fd_ from its first step.
    acceptor_ = std::jthread([this](std::stop_token st) { accept_loop(st); });
    return port_;
}

// The first call does the work and later ones return at once; stopping_ is never cleared, so the
// server does not serve again. It must not be called from a handler, since reap would then join
// the calling thread.
void LoopbackHttpServer::stop() {
    if (stopping_.exchange(true)) return;
    if (acceptor_.joinable()) {
        acceptor_.request_stop();
        acceptor_.join();
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    {
        std::lock_guard lock(mu_);
        for (auto& s : streams_) s->stop.request_stop();
        // Shutdown wakes a thread blocked in poll, recv or send, which then fails and leaves
        // serve. A stream's callback has to notice its stop token or a failed write.
        for (auto& c : connections_)
            if (!c->done) ::shutdown(c->fd, SHUT_RDWR);
    }
    reap(true);
}

// Takes the finished connections, or all of them, out of the list under the lock but joins them
// after releasing it. A serving thread may need mu_ in close_stream, so joining while holding it
// could deadlock.
void LoopbackHttpServer::reap(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard lock(mu_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) {
        if (c->thread.joinable()) c->thread.join();
        ::close(c->fd);
    }
}

void LoopbackHttpServer::accept_loop(std::stop_token st) {
    while (!st.stop_requested()) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 200 ms limit bounds how long a stop request goes unnoticed, and lets finished
        // connections be reaped even when no new client arrives.
        int rc = ::poll(&p, 1, 200);
        reap(false);
        if (rc <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval tv{};
        // Splits the milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000
        // us.
        tv.tv_sec = limits_.send_time.count() / 1000;
        tv.tv_usec = static_cast<suseconds_t>((limits_.send_time.count() % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        std::lock_guard lock(mu_);
        if (connections_.size() >= limits_.max_connections) {
            // Sent by the accepting thread itself, as no thread is started for a refused
            // connection. The body is empty, so the head is the complete reply.
            send_all(fd, head_of(plain(503, ""), true, false));
            ::close(fd);
            util::log_warn(kTarget, "too many connections; one refused");
            continue;
        }
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        // The list owns the object through a unique_ptr, so this address stays valid while the
        // list changes and until reap frees it.
        Connection* raw = conn.get();
        connections_.push_back(std::move(conn));
        raw->thread = std::thread([this, raw] {
            serve(*raw);
            ::shutdown(raw->fd, SHUT_RDWR);
            // Set last: reap may now take the connection, and its join has only the thread's exit
            // left to wait for. The shutdown before it ends the exchange with the peer without
            // waiting for reap.
            raw->done = true;
        });
    }
}

std::shared_ptr<LoopbackHttpServer::Stream> LoopbackHttpServer::open_stream() {
    auto s = std::make_shared<Stream>();
    std::lock_guard lock(mu_);
    // With a limit of 8 and 8 streams open, the oldest is told to stop and leaves the list at
    // once; its thread may still be finishing when the new stream begins.
    while (streams_.size() >= limits_.max_streams) {
        streams_.front()->stop.request_stop();
        streams_.pop_front();
    }
    streams_.push_back(s);
    // stop sets stopping_ before it walks streams_ under this lock. A stream added after that walk
    // is missed by it, but sees the flag here.
    if (stopping_) s->stop.request_stop();
    return s;
}

void LoopbackHttpServer::close_stream(const std::shared_ptr<Stream>& s) {
    std::lock_guard lock(mu_);
    // Does nothing when open_stream has already dropped this stream to make room.
    streams_.remove(s);
}

void LoopbackHttpServer::serve(Connection& conn) {
    const int fd = conn.fd;
    // Lives across requests: bytes read beyond one request are the start of the next, so pipelined
    // requests are not lost.
    std::string buf;
    for (bool first = true; !stopping_; first = false) {
        // The next request: a first byte within the idle time (a new connection gets only
        // the header time), then the whole head within the header time.
        const auto idle_until =
            Clock::now() + (first ? limits_.header_time : limits_.keep_alive_idle);
        // Leftover bytes count as the first byte of the next request, so the idle wait is skipped.
        if (buf.empty() && !read_some(fd, buf, idle_until)) return;
        const auto head_until = Clock::now() + limits_.header_time;
        std::size_t head_end;
        while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (buf.size() > limits_.max_header_bytes) {
                send_all(fd, head_of(plain(431, "request headers too large"), true, false) +
                                 "request headers too large");
                return;
            }
            if (!read_some(fd, buf, head_until)) return;  // slow or silent: closed
        }
        // The read that brings the blank line can also carry the head past the limit, which the
        // check inside the loop does not see. With a limit of 16384, 16000 bytes pass there and
        // the next read may end the head at 20000.
        if (head_end > limits_.max_header_bytes) {
            send_all(fd, head_of(plain(431, "request headers too large"), true, false) +
                             "request headers too large");
            return;
        }
        HttpRequest req;
        if (!parse_request_head(std::string_view(buf).substr(0, head_end), req)) {
            auto r = plain(400, "malformed request");
            send_all(fd, head_of(r, true, false) + r.body);
            return;
        }
        // The 4 is the length of the blank-line marker; what remains is the start of the body or
        // of the next request.
        buf.erase(0, head_end + 4);

        // Refusing closes the connection, because the unread body would otherwise be taken for the
        // next request.
        auto refuse = [&](HttpReply r) { send_all(fd, head_of(r, true, false) + r.body); };
        if (auto refused = screen_(req)) return refuse(std::move(*refused));
        // Bodies are measured by Content-Length alone, so a request framed in another way has no
        // end that this loop could find.
        if (req.has_header("transfer-encoding"))
            return refuse(plain(501, "chunked request bodies are not accepted"));
        std::size_t length = 0;
        if (req.has_header("content-length")) {
            const std::string text = req.header("content-length");
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
            // The number must fill the whole value: "12x" stops early, while "", "-5" and a number
            // too large for size_t give an error.
            if (ec != std::errc() || p != text.data() + text.size())
                return refuse(plain(400, "bad Content-Length"));
        }
        if (length > limits_.max_body_bytes)
            return refuse(plain(413, "request body larger than " +
                                         std::to_string(limits_.max_body_bytes) + " bytes"));
        // A client that waits for leave to send its body (curl does above 1 KiB) gets it now
        // that the headers passed.
        if (length > 0 && buf.size() < length &&
            util::ascii_lower(req.header("expect")) == "100-continue" &&
            !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
            return;
        // One deadline for the whole body, so a client that sends a few bytes at a time does not
        // extend it.
        const auto body_until = Clock::now() + limits_.body_time;
        while (buf.size() < length) {
            if (!read_some(fd, buf, body_until)) return;
        }
        req.body = buf.substr(0, length);
        buf.erase(0, length);

        // Only the exact value "close", in any case, ends the connection after the reply; without
        // it the loop waits for another request.
        const bool close = util::ascii_lower(req.header("connection")) == "close";
        HttpReply reply;
        try {
            reply = handler_(req);
        } catch (const std::exception& e) {
            util::log_error(kTarget, "request failed", {{"path", req.path}, {"error", e.what()}});
            reply = plain(500, e.what());
        }
        if (reply.stream) {
            // Registered before the head is sent, so a stop or a newer stream can end it from the
            // start. It is removed again even when sending the head fails.
            auto stream = open_stream();
            if (send_all(fd, head_of(reply, true, true))) {
                SocketStreamWriter writer(fd, stream->stop.get_token());
                reply.stream(writer);
                // The zero-length chunk marks the end of the body for a peer that is still
                // reading.
                send_all(fd, "0\r\n\r\n");
            }
            close_stream(stream);
            return;
        }
        if (!send_all(fd, head_of(reply, close, false) + reply.body) || close) return;
    }
}

}  // namespace ruvo::lib
