#pragma once
// A small HTTP/1.1 server for the loopback bridge, built to stay responsive whatever a local
// program does to it: every connection has a thread of its own (an open event stream or a
// stalled client never holds up a command), headers must arrive complete within a short
// time, a request can be refused on its headers before any of its body is read (and the
// connection is then closed), bodies are capped, and event streams are capped, the oldest
// closed first.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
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
// false when they are malformed.
bool parse_request_head(std::string_view head, HttpRequest& req);

// Writes a chunked event stream from the connection's own thread.
class StreamWriter {
  public:
    virtual ~StreamWriter() = default;
    // False once the peer is gone; the stream should then end.
    virtual bool write(std::string_view data) = 0;
    // Set when the stream must end: the server stops or a newer stream took its place.
    virtual std::stop_token stop_token() const = 0;
};

struct HttpReply {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // When set, the reply is an endless stream: the headers go out, then this runs until it
    // returns, and the connection closes.
    std::function<void(StreamWriter&)> stream;
};

struct HttpLimits {
    std::size_t max_header_bytes = 16 * 1024;
    std::size_t max_body_bytes = 4 * 1024 * 1024;
    std::chrono::milliseconds header_time{2000};      // from the first byte to the blank line
    std::chrono::milliseconds body_time{10000};       // for the whole body
    std::chrono::milliseconds keep_alive_idle{5000};  // waiting for the next request
    std::chrono::milliseconds send_time{5000};        // one blocked write
    std::size_t max_connections = 256;
    std::size_t max_streams = 8;
};

class LoopbackHttpServer {
  public:
    // Sees each request before its body is read; a reply refuses it.
    using Screen = std::function<std::optional<HttpReply>(const HttpRequest&)>;
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    LoopbackHttpServer(Screen screen, Handler handler, HttpLimits limits = {});
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and accepts on a thread of its own; the port.
    util::Result<int> start(int port);
    // Ends every connection and stream and waits for their threads.
    void stop();
    // The bound port, set before any request is served; 0 before start.
    int port() const { return port_; }

  private:
    struct Connection;
    struct Stream;

    void accept_loop(std::stop_token st);
    void serve(Connection& conn);
    void reap(bool all);
    std::shared_ptr<Stream> open_stream();
    void close_stream(const std::shared_ptr<Stream>& s);

    Screen screen_;
    Handler handler_;
    HttpLimits limits_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::list<std::shared_ptr<Stream>> streams_;  // oldest first
    std::jthread acceptor_;
};

}  // namespace ruvo::lib
