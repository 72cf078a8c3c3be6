#pragma once
// A small HTTP/1.1 server for the loopback bridge, built to stay responsive whatever a local
// program does to it. One thread reads every request head; the server decides on the head
// alone, before any body is read, whether the request is refused, answered at once, or run as
// a command. Only commands have their bodies read (capped), and they run on command slots of
// their own, so clients that never pass the checks cannot take a slot. Connections still
// waiting for their head share a small pool, the oldest dropped when it is full; heads must
// arrive complete within a short time. Event streams run on threads of their own, capped, the
// oldest closed first, and never hold a command slot.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace ruvo::lib {

struct HttpRequest {
    std::string method;
    std::string target;                                        // as sent: path and query
    std::string path;                                          // target without the query
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;

    bool has_header(std::string_view name) const;
    // The first value of a header (name in any case), or "".
    std::string header(std::string_view name) const;
};

// The request line and header lines of `head` (the text before the blank line) into `req`;
// false when they are malformed or could be read two ways: a NUL byte anywhere, a folded
// line, or Content-Length, Host or Authorization given more than once.
bool parse_request_head(std::string_view head, HttpRequest& req);

// Writes a chunked event stream from the stream's own thread.
class StreamWriter {
  public:
    virtual ~StreamWriter() = default;
    // False once the peer is gone; the stream should then end.
    virtual bool write(std::string_view data) = 0;
    // Set when the stream must end: the server stops, the peer left, or a newer stream took
    // its place.
    virtual std::stop_token stop_token() const = 0;
};

struct HttpReply {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the reply is an endless stream: the headers go out, then this runs on a
    // thread of its own until it returns, and the connection closes.
    std::function<void(StreamWriter&)> stream;
};

// What the screen decided about a request, from its head alone.
struct Admission {
    // Set: the request is answered with this and the connection closed, its body unread.
    std::optional<HttpReply> refusal;
    // A command: its body is read (within the cap) and the handler runs on a command slot.
    // Any other request is answered on the server's own thread without its body being read
    // (a request that announced one is then closed), so its handler must not block.
    bool command = false;
};

struct HttpLimits {
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 4 * 1024 * 1024;
    std::chrono::milliseconds header_time{2000};      // from the first byte to the blank line
    std::chrono::milliseconds body_time{10000};       // for the whole body
    std::chrono::milliseconds keep_alive_idle{5000};  // waiting for the next request
    std::chrono::milliseconds send_time{5000};        // one reply or stream write
    std::size_t max_waiting = 128;  // connections between requests; the oldest goes first
    std::size_t max_commands = 32;  // commands reading their body or running; then 503
    std::size_t max_streams = 8;
};

class LoopbackHttpServer {
  public:
    using Screen = std::function<Admission(const HttpRequest&)>;
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    LoopbackHttpServer(Screen screen, Handler handler, HttpLimits limits = {});
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and serves on threads of its own; the port.
    util::Result<int> start(int port);
    // Ends every connection and stream and waits for the commands and streams to return.
    void stop();
    // The bound port, set before any request is served; 0 before start.
    int port() const { return port_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace ruvo::lib
