/*
 * Serves HTTP/1.1 on the loopback address with one asio loop thread, plus worker threads for work
 * that may block. A connection goes from accept() through next_request() and read_head() to
 * on_head(), where the screen picks a refusal, a direct answer on the loop thread, or a command
 * whose body is read first and whose handler runs on a worker. Workers hand results back with
 * asio::post, so sockets, pools and counts are touched on the loop thread alone and need no lock.
 * stop() depends on its order: close the connections, join the workers, then end the loop.
 */
#include "lib/loopback_http.hpp"

#include <array>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::lib {
namespace {

constexpr const char* kTarget = "ruvo_lib::bridge";
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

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

// A chunked head carries no Content-Length, because a stream's size is unknown when its head goes
// out. Otherwise the length is counted from r.body, so the caller must send exactly that body
// next, or the client would look for the next reply in the wrong place.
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

// Ten bytes of data are framed as "a\r\n", the data and "\r\n"; 26 bytes start with "1a\r\n".
// Empty data would come out as "0\r\n\r\n", the mark that ends a chunked body, so
// LoopStreamWriter::write returns before it gets here with an empty view.
std::string chunk_of(std::string_view data) {
    char size[32];
    auto [end, ec] = std::to_chars(size, size + sizeof size, data.size(), 16);
    std::string chunk(size, end);
    chunk += "\r\n";
    chunk += data;
    chunk += "\r\n";
    return chunk;
}

// Threads for commands and streams, started as they are needed and kept for the next job.
class Workers {
  public:
    // A thread is added when the queue is longer than the number of waiting threads. A notified
    // thread counts in idle_ until it wakes, but its job is still queued then too: with one idle
    // thread the first job gives 1 > 1 and reuses it, and a second job before it wakes gives 2 > 1
    // and adds a thread. So a job does not sit behind a long stream. Once join() has begun, new
    // jobs are dropped.
    void run(std::function<void()> job) {
        std::lock_guard lock(mu_);
        if (ending_) return;
        jobs_.push_back(std::move(job));
        if (jobs_.size() > idle_) threads_.emplace_back([this] { loop(); });
        cv_.notify_one();
    }
    // Runs what is queued, then ends the threads.
    void join() {
        // The threads are moved out under the lock but joined without it, since loop() needs mu_
        // to take the remaining jobs and to return.
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mu_);
            ending_ = true;
            threads = std::move(threads_);
        }
        cv_.notify_all();
        for (auto& t : threads) t.join();
    }

  private:
    void loop() {
        std::unique_lock lock(mu_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [this] { return !jobs_.empty() || ending_; });
            --idle_;
            // An empty queue after the wait means the pool is ending. Testing the queue rather
            // than ending_ lets jobs queued before join() still run.
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool ending_ = false;
};

// Shared by the connection, the stream list and the writer on the stream's thread, so it lasts
// until the last of them lets go. peer_gone is atomic because the loop thread sets it while the
// stream's thread reads it.
struct StreamState {
    std::stop_source stop;
    std::atomic<bool> peer_gone{false};
};

// Handlers of pending reads and writes hold a shared_ptr to the connection, so it stays alive for
// them after close() has taken it out of the open set. One read is outstanding at a time, as they
// all fill the same chunk.
struct Conn {
    Conn(tcp::socket s, asio::io_context& io) : socket(std::move(s)), timer(io) {}
    tcp::socket socket;
    asio::steady_timer timer;
    // Bytes received but not yet used; whatever follows a finished request stays here as the start
    // of the next one.
    std::string buf;
    std::array<char, 16 * 1024> chunk{};
    bool fresh = true;  // no request seen yet
    bool closed = false;
    bool waiting = false;
    // Valid only while waiting is true. A list iterator survives changes to other entries, so
    // leaving the pool needs no search.
    std::list<std::shared_ptr<Conn>>::iterator waiting_at;
    // True while this connection counts in Impl::commands, so that the slot is given back once, by
    // close() or finish_command(), whichever comes first.
    bool holds_command = false;
    std::size_t length = 0;  // of the command's body
    HttpRequest req;
    std::shared_ptr<StreamState> stream;
};

using ConnPtr = std::shared_ptr<Conn>;

}  // namespace

bool parse_request_head(std::string_view head, HttpRequest& req) {
    // A NUL is read as the end of the text by some readers and not by others.
    if (head.find('\0') != std::string_view::npos) return false;
    auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    // The target lies between the first and the last space: in "GET /a?x=1 HTTP/1.1" they are at 3
    // and 10, which gives the target "/a?x=1" and the path "/a". With a single space both
    // positions are the same and the line is refused.
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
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
        // A folded line continues the one before for some readers and starts a header for
        // others.
        if (h.front() == ' ' || h.front() == '\t') return false;
        auto colon = h.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        // Lower-cased for the lookups in has_header() and header(). req must come in without
        // headers, as on_head() sees to, or the check below would take old ones for repeats.
        std::string name = util::ascii_lower(h.substr(0, colon));
        // Which of two lengths, hosts or tokens counts must not depend on the reader.
        if ((name == "content-length" || name == "host" || name == "authorization") &&
            req.has_header(name))
            return false;
        req.headers.emplace_back(std::move(name), std::string(util::trim(h.substr(colon + 1))));
    }
    return true;
}

bool HttpRequest::has_header(std::string_view name) const {
    const std::string lower = util::ascii_lower(name);
    for (const auto& [k, v] : headers)
        if (k == lower) return true;
    return false;
}

std::string HttpRequest::header(std::string_view name) const {
    const std::string lower = util::ascii_lower(name);
    for (const auto& [k, v] : headers)
        if (k == lower) return v;
    return "";
}

// Everything below runs on the loop thread unless it says otherwise: connections, the waiting
// pool, the command count and the stream list are touched there only.
struct LoopbackHttpServer::Impl {
    Impl(Screen s, Handler h, HttpLimits l)
        : screen(std::move(s)), handler(std::move(h)), limits(l) {}

    Screen screen;
    Handler handler;
    HttpLimits limits;
    asio::io_context io;
    // Keeps the loop running until the commands and streams have made their last writes.
    asio::executor_work_guard<asio::io_context::executor_type> busy{io.get_executor()};
    tcp::acceptor acceptor{io};
    asio::steady_timer accept_pause{io};
    std::thread loop;
    Workers workers;
    // Set by the first caller of stop(); the plain flag below is its counterpart for the loop
    // thread, set in shut_down().
    std::atomic<bool> stopped{false};

    bool stopping = false;
    std::set<ConnPtr> open;
    std::list<ConnPtr> waiting;  // oldest first
    std::size_t commands = 0;
    std::list<std::shared_ptr<StreamState>> streams;  // oldest first
    Clock::time_point last_drop_note{};

    void accept();
    void close(const ConnPtr& c);
    void enter_waiting(const ConnPtr& c);
    void leave_waiting(const ConnPtr& c);
    void set_deadline(const ConnPtr& c, Clock::time_point at);
    void next_request(const ConnPtr& c);
    void read_head(const ConnPtr& c, bool first_byte);
    void on_head(const ConnPtr& c, std::size_t head_end);
    void start_command(const ConnPtr& c);
    void read_body(const ConnPtr& c);
    void finish_command(const ConnPtr& c, HttpReply reply);
    void answer(const ConnPtr& c, HttpReply reply, bool close_after);
    void refuse(const ConnPtr& c, HttpReply reply) { answer(c, std::move(reply), true); }
    void start_stream(const ConnPtr& c, HttpReply reply);
    void watch_peer(const ConnPtr& c);
    void end_stream(const ConnPtr& c);
    void shut_down();
};

namespace {

// A stream's writes, made from its own thread: each chunk goes out on the loop thread and the
// stream's thread waits for it, at most the send time (a peer that stopped reading is dropped).
class LoopStreamWriter : public StreamWriter {
  public:
    LoopStreamWriter(asio::io_context& io, ConnPtr conn, std::shared_ptr<StreamState> state,
                     std::chrono::milliseconds send_time, std::function<void(const ConnPtr&)> close)
        : io_(io),
          conn_(std::move(conn)),
          state_(std::move(state)),
          send_time_(send_time),
          close_(std::move(close)) {}

    // Blocks the stream's thread until the loop has sent the chunk, so a stream has one write in
    // flight and its chunks cannot mix; on the loop thread it would wait for itself. False means
    // the connection is closed, the send failed or it took longer than send_time_.
    bool write(std::string_view data) override {
        if (state_->peer_gone) return false;
        if (data.empty()) return true;
        struct Pending {
            std::mutex mu;
            std::condition_variable cv;
            bool done = false;
            bool ok = false;
            std::string data;
        };
        // Shared rather than on the stack: after a timeout this call returns while the loop may
        // still be sending from p->data.
        auto p = std::make_shared<Pending>();
        p->data = chunk_of(data);
        auto finish = [p](bool ok) {
            {
                std::lock_guard lock(p->mu);
                p->done = true;
                p->ok = ok;
            }
            p->cv.notify_all();
        };
        asio::post(io_, [c = conn_, p, finish] {
            if (c->closed) return finish(false);
            asio::async_write(
                c->socket, asio::buffer(p->data),
                [p, finish](const asio::error_code& ec, std::size_t) { finish(!ec); });
        });
        std::unique_lock lock(p->mu);
        // The done flag covers a write that finished before the wait began. After a timeout the
        // close is posted, because sockets belong to the loop thread, and it also ends the write
        // still under way.
        if (!p->cv.wait_for(lock, send_time_, [&] { return p->done; })) {
            lock.unlock();
            asio::post(io_, [c = conn_, close = close_] { close(c); });
            return false;
        }
        return p->ok;
    }
    std::stop_token stop_token() const override { return state_->stop.get_token(); }

  private:
    asio::io_context& io_;
    ConnPtr conn_;
    std::shared_ptr<StreamState> state_;
    std::chrono::milliseconds send_time_;
    std::function<void(const ConnPtr&)> close_;
};

// Any length other than the exact text "0" counts as a body, even "00". A needless yes costs one
// closed connection, while a missed body would be read as the next request.
bool announces_body(const HttpRequest& req) {
    if (req.has_header("transfer-encoding")) return true;
    if (!req.has_header("content-length")) return false;
    return req.header("content-length") != "0";
}

}  // namespace

void LoopbackHttpServer::Impl::accept() {
    acceptor.async_accept([this](const asio::error_code& ec, tcp::socket s) {
        if (stopping) return;
        if (ec) {
            // Out of descriptors, say: try again shortly rather than spin.
            util::log_warn(kTarget, "accepting a connection failed", {{"error", ec.message()}});
            accept_pause.expires_after(std::chrono::milliseconds(100));
            accept_pause.async_wait([this](const asio::error_code& e) {
                if (!e && !stopping) accept();
            });
            return;
        }
        // Entering the pool may close the oldest connection there, so a newcomer gets in even when
        // the pool is full. The next accept is asked for only after this one is set up.
        auto c = std::make_shared<Conn>(std::move(s), io);
        open.insert(c);
        enter_waiting(c);
        next_request(c);
        accept();
    });
}

void LoopbackHttpServer::Impl::close(const ConnPtr& c) {
    // A deadline, a failed read and a full pool can each lead here for the same connection, so
    // repeated calls do nothing. The flag is set first, and read and write handlers still to run
    // check it before they go on.
    if (c->closed) return;
    c->closed = true;
    leave_waiting(c);
    if (c->holds_command) {
        c->holds_command = false;
        --commands;
    }
    if (c->stream) c->stream->stop.request_stop();
    c->timer.cancel();
    asio::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
    open.erase(c);
}

// Connections between requests (a head on its way, or idle after an answer) share a pool of
// their own; when it is full the one waiting longest goes, so a crowd of silent or slow
// clients cannot keep a new one out.
void LoopbackHttpServer::Impl::enter_waiting(const ConnPtr& c) {
    // Room is made before the entry goes in: with a limit of 128 and 128 waiting, one is closed
    // and c becomes the 128th. The limit must be at least 1, as the loop takes the front of the
    // list.
    while (waiting.size() >= limits.max_waiting) {
        // A copy, since close() erases the list entry that a reference would point into.
        auto oldest = waiting.front();
        close(oldest);
        const auto now = Clock::now();
        if (now - last_drop_note > std::chrono::seconds(1)) {
            last_drop_note = now;
            util::log_warn(kTarget, "too many waiting connections; the oldest dropped");
        }
    }
    waiting.push_back(c);
    c->waiting_at = std::prev(waiting.end());
    c->waiting = true;
}

void LoopbackHttpServer::Impl::leave_waiting(const ConnPtr& c) {
    if (!c->waiting) return;
    waiting.erase(c->waiting_at);
    c->waiting = false;
}

void LoopbackHttpServer::Impl::set_deadline(const ConnPtr& c, Clock::time_point at) {
    // A new expiry cancels the wait before it, whose handler then gets an error. A handler already
    // queued as expired can no longer be cancelled, so it also compares the current expiry with
    // the clock and leaves a renewed deadline alone. The weak pointer keeps the timer from holding
    // the connection alive.
    c->timer.expires_at(at);
    c->timer.async_wait([this, weak = std::weak_ptr<Conn>(c)](const asio::error_code& ec) {
        auto c = weak.lock();
        if (ec || !c || c->timer.expiry() > Clock::now()) return;
        close(c);
    });
}

// The next request: a first byte within the idle time (a new connection gets only the header
// time), then the whole head within the header time.
void LoopbackHttpServer::Impl::next_request(const ConnPtr& c) {
    // Bytes already in the buffer mean the next request arrived along with the last one, so there
    // is no first byte to wait for and the header time starts now.
    if (c->buf.empty()) {
        set_deadline(c, Clock::now() + (c->fresh ? limits.header_time : limits.keep_alive_idle));
        read_head(c, true);
    } else {
        set_deadline(c, Clock::now() + limits.header_time);
        read_head(c, false);
    }
}

void LoopbackHttpServer::Impl::read_head(const ConnPtr& c, bool first_byte) {
    if (c->closed) return;
    // Searched before the size is checked, so a complete head is handed on even when bytes after
    // it push the buffer past the limit; on_head() then measures the head alone.
    if (auto end = c->buf.find("\r\n\r\n"); end != std::string::npos) return on_head(c, end);
    if (c->buf.size() > limits.max_header_bytes)
        return refuse(c, plain(431, "request headers too large"));
    c->socket.async_read_some(asio::buffer(c->chunk),
                              [this, c, first_byte](const asio::error_code& ec, std::size_t n) {
                                  if (c->closed) return;
                                  if (ec) return close(c);  // gone, or slow and silent
                                  // Only the first byte renews the deadline, so sending a head
                                  // byte by byte does not stretch it.
                                  if (first_byte)
                                      set_deadline(c, Clock::now() + limits.header_time);
                                  c->buf.append(c->chunk.data(), n);
                                  read_head(c, false);
                              });
}

void LoopbackHttpServer::Impl::on_head(const ConnPtr& c, std::size_t head_end) {
    if (head_end > limits.max_header_bytes)
        return refuse(c, plain(431, "request headers too large"));
    c->req = HttpRequest{};
    if (!parse_request_head(std::string_view(c->buf).substr(0, head_end), c->req))
        return refuse(c, plain(400, "malformed request"));
    // Drops the head and the four bytes that end it; what is left is the start of the body or of
    // the next request.
    c->buf.erase(0, head_end + 4);
    c->fresh = false;
    Admission admission = screen(c->req);
    if (admission.refusal) return refuse(c, std::move(*admission.refusal));
    if (admission.command) return start_command(c);

    // Answered on the headers alone; a body it announced is never read, so the connection
    // cannot be used again.
    const bool close_after =
        announces_body(c->req) || util::ascii_lower(c->req.header("connection")) == "close";
    HttpReply reply;
    try {
        // Runs on the loop thread, so no other connection is served until it returns. An exception
        // becomes a 500 reply instead of leaving io.run().
        reply = handler(c->req);
    } catch (const std::exception& e) {
        util::log_error(kTarget, "request failed", {{"path", c->req.path}, {"error", e.what()}});
        reply = plain(500, e.what());
    }
    if (reply.stream) return start_stream(c, std::move(reply));
    answer(c, std::move(reply), close_after);
}

// Checks the announced body before a slot is taken. Each refusal closes the connection, so an
// unread body cannot be taken for a request. Without a Content-Length the handler gets an empty
// body.
void LoopbackHttpServer::Impl::start_command(const ConnPtr& c) {
    const HttpRequest& req = c->req;
    if (req.has_header("transfer-encoding"))
        return refuse(c, plain(501, "chunked request bodies are not accepted"));
    std::size_t length = 0;
    if (req.has_header("content-length")) {
        const std::string text = req.header("content-length");
        // The whole text must be a number that fits: "12x" stops early, "-1" does not parse and a
        // value too big for size_t is out of range, so each gets a 400.
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (ec != std::errc() || p != text.data() + text.size())
            return refuse(c, plain(400, "bad Content-Length"));
    }
    if (length > limits.max_body_bytes)
        return refuse(c, plain(413, "request body larger than " +
                                        std::to_string(limits.max_body_bytes) + " bytes"));
    if (commands >= limits.max_commands) {
        util::log_warn(kTarget, "too many commands at once; one refused");
        return refuse(c, plain(503, "too many commands at once"));
    }
    // Out of the pool, so a crowd of new connections cannot push out a command as the oldest. The
    // slot is held while the body is still arriving, so slow senders count towards max_commands,
    // for at most body_time.
    leave_waiting(c);
    c->holds_command = true;
    ++commands;
    c->length = length;
    set_deadline(c, Clock::now() + limits.body_time);
    // A client that waits for leave to send its body (curl does above 1 KiB) gets it now that
    // the headers passed.
    if (length > 0 && c->buf.size() < length &&
        util::ascii_lower(req.header("expect")) == "100-continue") {
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(c->socket, asio::buffer(kContinue),
                          [this, c](const asio::error_code& ec, std::size_t) {
                              if (c->closed) return;
                              if (ec) return close(c);
                              read_body(c);
                          });
        return;
    }
    read_body(c);
}

void LoopbackHttpServer::Impl::read_body(const ConnPtr& c) {
    if (c->closed) return;
    if (c->buf.size() < c->length) {
        c->socket.async_read_some(asio::buffer(c->chunk),
                                  [this, c](const asio::error_code& ec, std::size_t n) {
                                      if (c->closed) return;
                                      if (ec) return close(c);
                                      c->buf.append(c->chunk.data(), n);
                                      read_body(c);
                                  });
        return;
    }
    // With a length of 5 and 8 bytes buffered, 5 become the body and 3 stay for the next request.
    // The deadline is then dropped, as a command may run longer than any of the limits.
    c->req.body = c->buf.substr(0, c->length);
    c->buf.erase(0, c->length);
    c->timer.cancel();
    // The connection is left alone by the loop while the command runs (no deadline, not in
    // the waiting pool), so the request may be read from the worker.
    workers.run([this, c] {
        HttpReply reply;
        try {
            reply = handler(c->req);
        } catch (const std::exception& e) {
            util::log_error(kTarget, "request failed",
                            {{"path", c->req.path}, {"error", e.what()}});
            reply = plain(500, e.what());
        }
        asio::post(io, [this, c, reply = std::move(reply)]() mutable {
            finish_command(c, std::move(reply));
        });
    });
}

void LoopbackHttpServer::Impl::finish_command(const ConnPtr& c, HttpReply reply) {
    // The slot is free before the reply is written, so a client that reads slowly does not hold
    // it. If close() gave it back already, the count is left alone.
    if (c->holds_command) {
        c->holds_command = false;
        --commands;
    }
    if (c->closed) return;
    if (reply.stream) return start_stream(c, std::move(reply));
    answer(c, std::move(reply), util::ascii_lower(c->req.header("connection")) == "close");
}

void LoopbackHttpServer::Impl::answer(const ConnPtr& c, HttpReply reply, bool close_after) {
    if (c->closed) return;
    // A connection that stays open counts in the pool while its answer is sent. One answered on
    // its head alone is still there and keeps its place; one coming from a command joins at the
    // end.
    if (!close_after && !c->waiting) enter_waiting(c);
    // The write handler holds this text, because async_write does not copy the bytes it sends.
    auto text = std::make_shared<std::string>(head_of(reply, close_after, false) + reply.body);
    set_deadline(c, Clock::now() + limits.send_time);
    asio::async_write(c->socket, asio::buffer(*text),
                      [this, c, text, close_after](const asio::error_code& ec, std::size_t) {
                          if (c->closed) return;
                          if (ec || close_after) return close(c);
                          next_request(c);
                      });
}

void LoopbackHttpServer::Impl::start_stream(const ConnPtr& c, HttpReply reply) {
    leave_waiting(c);
    // The oldest streams are asked to end and leave the list at once, without a wait for their
    // threads, so for a moment more than max_streams may be running. Their own removal later finds
    // nothing to remove.
    while (streams.size() >= limits.max_streams) {
        streams.front()->stop.request_stop();
        streams.pop_front();
    }
    auto state = std::make_shared<StreamState>();
    c->stream = state;
    streams.push_back(state);
    auto text = std::make_shared<std::string>(head_of(reply, true, true));
    set_deadline(c, Clock::now() + limits.send_time);
    asio::async_write(c->socket, asio::buffer(*text),
                      [this, c, text, state, body = std::move(reply.stream)](
                          const asio::error_code& ec, std::size_t) mutable {
                          if (c->closed || ec) {
                              streams.remove(state);
                              return close(c);
                          }
                          // An open stream has no overall deadline; LoopStreamWriter limits each
                          // write instead.
                          c->timer.cancel();
                          watch_peer(c);
                          workers.run([this, c, state, body = std::move(body)] {
                              LoopStreamWriter writer(io, c, state, limits.send_time,
                                                      [this](const ConnPtr& conn) { close(conn); });
                              body(writer);
                              asio::post(io, [this, c] { end_stream(c); });
                          });
                      });
}

// A stream's peer sends nothing; a read that ends shows it left, and the stream then ends.
void LoopbackHttpServer::Impl::watch_peer(const ConnPtr& c) {
    c->socket.async_read_some(asio::buffer(c->chunk),
                              [this, c](const asio::error_code& ec, std::size_t) {
                                  if (c->closed) return;
                                  // Bytes that do arrive are thrown away. A peer that closes just
                                  // its sending side counts as gone too, since the read ends the
                                  // same way. The flag is set before the stop request, so a body
                                  // woken by the token finds write() returning false.
                                  if (!ec) return watch_peer(c);
                                  c->stream->peer_gone = true;
                                  c->stream->stop.request_stop();
                              });
}

void LoopbackHttpServer::Impl::end_stream(const ConnPtr& c) {
    streams.remove(c->stream);
    if (c->closed) return;
    // The zero-size chunk tells the client that the stream ended rather than broke off.
    static const std::string kLast = "0\r\n\r\n";
    set_deadline(c, Clock::now() + limits.send_time);
    asio::async_write(c->socket, asio::buffer(kLast),
                      [this, c](const asio::error_code&, std::size_t) { close(c); });
}

void LoopbackHttpServer::Impl::shut_down() {
    // Set first, so that an accept or pause handler still to run does not start another accept.
    // Commands already running go on, and finish_command() drops their replies because the
    // connections are closed.
    stopping = true;
    asio::error_code ignored;
    acceptor.close(ignored);
    accept_pause.cancel();
    for (auto& s : streams) s->stop.request_stop();
    streams.clear();
    // A copy, as close() erases from the set.
    auto all = open;
    for (const auto& c : all) close(c);
}

LoopbackHttpServer::LoopbackHttpServer(Screen screen, Handler handler, HttpLimits limits)
    : impl_(std::make_unique<Impl>(std::move(screen), std::move(handler), limits)) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    stop();
}

util::Result<int> LoopbackHttpServer::start(int port) {
    asio::error_code ec;
    auto& acceptor = impl_->acceptor;
    const tcp::endpoint at(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    acceptor.open(at.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(128, ec);
    if (ec) {
        asio::error_code ignored;
        acceptor.close(ignored);
        return util::Error(ec.message());
    }
    // Known before the first request can be accepted: the screen may compare against it.
    port_ = static_cast<int>(acceptor.local_endpoint(ec).port());
    impl_->accept();
    impl_->loop = std::thread([impl = impl_.get()] {
        for (;;) {
            try {
                // An exception from a handler leaves run(); calling it again goes on with the
                // remaining handlers, so one failure does not end the server.
                impl->io.run();
                return;
            } catch (const std::exception& e) {
                util::log_error(kTarget, "bridge loop failed", {{"error", e.what()}});
            }
        }
    });
    return port_;
}

void LoopbackHttpServer::stop() {
    // Later calls return at once, such as the destructor's after an explicit stop(). A handler or
    // stream must not call this, as its thread would wait for itself.
    if (impl_->stopped.exchange(true)) return;
    if (!impl_->loop.joinable()) return;
    // Streams are told to end before the join below, which would otherwise wait for them without
    // end.
    asio::post(impl_->io, [impl = impl_.get()] { impl->shut_down(); });
    // Commands and streams finish with the loop still running: their last writes need it.
    impl_->workers.join();
    impl_->busy.reset();
    impl_->io.stop();
    impl_->loop.join();
}

}  // namespace ruvo::lib
