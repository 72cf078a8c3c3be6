#include "lib/bridge_server.hpp"

#include <condition_variable>
#include <mutex>
#include <regex>
#include <stop_token>

#include "lib/commands.hpp"
#include "lib/event_queue.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace ruvo::lib {
namespace {

// One event-stream connection: events queue here until the connection writes them.
struct EventPipe {
    std::mutex mu;
    std::condition_variable cv;
    EventQueue queue;

    void push(const util::Event& e) {
        {
            // The lock ends before the notify, so the woken stream thread doesn't at once block on
            // the mutex.
            std::lock_guard lock(mu);
            queue.push(e, EventQueue::Clock::now());
        }
        cv.notify_one();
    }
};

bool token_matches(const std::string& header, const std::string& token) {
    const std::string prefix = "Bearer ";
    if (!header.starts_with(prefix)) return false;
    return util::constant_time_equal(std::string_view(header).substr(prefix.size()), token);
}

HttpReply text_reply(int status, const std::string& text) {
    HttpReply res;
    res.status = status;
    res.body = text;
    return res;
}

}  // namespace

std::string new_bridge_token() {
    // 32 bytes encode to 44 characters ending in one '='; without it the token has 43. The
    // replaced characters keep it within the set that the pattern in bridge_script accepts.
    std::string b64 = util::base64_encode(util::random_bytes(32));
    for (char& c : b64) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return b64;
}

std::string bridge_script() {
    // A token already present wins, and then the fragment is left alone. Otherwise the token is
    // taken from "#token=..." or a later "&token=...", and the fragment is dropped from the
    // address so that it doesn't stay in the address bar. The script text itself holds no token,
    // which is why /bridge.js can be served without one.
    return R"JS((function () {
  if (window.__RUVO_BRIDGE__ && window.__RUVO_BRIDGE__.token) return;
  var m = /(?:^#|&)token=([A-Za-z0-9_-]+)/.exec(location.hash || "");
  if (!m) return;
  window.__RUVO_BRIDGE__ = { token: m[1] };
  try { history.replaceState(null, "", location.pathname + location.search); } catch (e) {}
})();
)JS";
}

BridgeServer::BridgeServer(std::shared_ptr<AppState> state, PageLookup pages, std::string token)
    : state_(std::move(state)), pages_(std::move(pages)), token_(std::move(token)) {
    if (state_) {
        auto mcp_token_text = mcp_token(state_->data_dir);
        if (mcp_token_text) {
            mcp_ = std::make_unique<McpEndpoint>(state_, *mcp_token_text);
        } else {
            util::log_warn("ruvo_mcp", "no tool server: its token could not be kept",
                           {{"error", mcp_token_text.error().full()}});
        }
    }
}

BridgeServer::~BridgeServer() {
    stop();
}

util::Result<void> BridgeServer::start(int port) {
    server_ = std::make_unique<LoopbackHttpServer>(
        [this](const HttpRequest& req) { return screen(req); },
        [this](const HttpRequest& req) { return respond(req); });
    auto bound = server_->start(port);
    if (!bound.ok())
        return util::Error("could not listen on 127.0.0.1:" + std::to_string(port), bound.error());
    if (mcp_) mcp_->publish(base_url() + "/mcp");
    return {};
}

void BridgeServer::stop() {
    if (mcp_) mcp_->withdraw();
    if (server_) server_->stop();
}

// Every request: the Host must be our own address, the Origin (when sent) our own page, and
// /api/ needs the token. All three are decided on the headers; only a command that passed them
// has its body read.
Admission BridgeServer::screen(const HttpRequest& req) const {
    auto refuse = [](int status, const std::string& text) {
        return Admission{text_reply(status, text), false};
    };
    const std::string host = req.header("Host");
    // The server's own port, known before its first request is accepted.
    if (host != "127.0.0.1:" + std::to_string(port())) return refuse(421, "unknown host");
    if (req.has_header("Origin") && req.header("Origin") != "http://" + host)
        return refuse(403, "foreign origin");
    if (req.path == "/mcp") {
        if (!mcp_ || !mcp_->admits(req)) return refuse(401, "missing or wrong token");
        return Admission{std::nullopt, req.method == "POST"};
    }
    if (req.path.starts_with("/api/") && !token_matches(req.header("Authorization"), token_))
        return refuse(401, "missing or wrong token");
    return Admission{std::nullopt, req.method == "POST" && req.path.starts_with("/api/invoke/")};
}

HttpReply BridgeServer::respond(const HttpRequest& req) {
    HttpReply res = route(req);
    res.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("Referrer-Policy", "no-referrer");
    return res;
}

HttpReply BridgeServer::route(const HttpRequest& req) {
    static const std::regex invoke_path(R"(/api/invoke/([A-Za-z0-9_]+))");
    std::smatch m;
    if (std::regex_match(req.path, m, invoke_path)) {
        if (req.method != "POST") return text_reply(405, "use POST");
        return invoke(m[1], req.body);
    }
    if (req.path == "/mcp" && mcp_) return mcp_->handle(req);
    if (req.method != "GET") return text_reply(405, "method not allowed");
    if (req.path == "/api/events") return event_stream();
    if (req.path.starts_with("/api/")) return text_reply(404, "not found");
    if (req.path == "/bridge.js") {
        HttpReply res;
        res.headers.emplace_back("Cache-Control", "no-store");
        res.content_type = "text/javascript; charset=utf-8";
        res.body = bridge_script();
        return res;
    }
    std::string path = req.path.substr(1);
    if (path.empty()) path = "index.html";
    auto file = pages_ ? pages_(path) : std::nullopt;
    if (!file) return text_reply(404, "not found");
    HttpReply res;
    res.content_type = file->content_type;
    res.body = std::move(file->body);
    return res;
}

HttpReply BridgeServer::invoke(const std::string& name, const std::string& body) {
    if (find_command(name) == nullptr) return text_reply(404, "unknown command: " + name);
    util::Json args = body.empty() ? util::Json::object() : util::parse_json(body);
    if (args.is_discarded())
        return text_reply(400, "arguments of command " + name + " are not JSON");
    if (auto v = validate_args(*find_command(name), args); !v)
        return text_reply(400, v.error().message);
    auto result = invoke_command(*state_, name, args);
    if (!result) return text_reply(422, result.error().message);
    HttpReply res;
    res.content_type = "application/json";
    res.body = util::dump_json(*result);
    return res;
}

// Runs on the stream's own connection thread: events queue in the pipe until written.
HttpReply BridgeServer::event_stream() {
    HttpReply res;
    res.content_type = "text/event-stream";
    res.headers.emplace_back("Cache-Control", "no-cache");
    // The stream function captures the bus itself and not this object, so it keeps alive what it
    // needs for as long as it runs.
    auto events = state_->events;
    res.stream = [events](StreamWriter& out) {
        using Clock = EventQueue::Clock;
        // The subscriber shares ownership of the pipe, so a callback still held by the bus never
        // points at a destroyed queue.
        auto pipe = std::make_shared<EventPipe>();
        const int handle = events->subscribe([pipe](const util::Event& e) { pipe->push(e); });
        struct Unsubscribe {
            std::shared_ptr<util::EventBus> bus;
            int handle;
            ~Unsubscribe() { bus->unsubscribe(handle); }
        } unsubscribe{events, handle};
        const std::stop_token st = out.stop_token();
        std::stop_callback wake(st, [pipe] {
            // Taking the mutex before notifying closes the gap between the loop's stop check and
            // its wait; without it the wake-up could be lost there. On return the loop's own lock
            // is released before this callback is destroyed, so the two can't block each other.
            std::lock_guard lock(pipe->mu);
            pipe->cv.notify_all();
        });
        int idle = 0;  // empty waits since the last write
        for (;;) {
            std::unique_lock lock(pipe->mu);
            const auto idle_until = Clock::now() + std::chrono::milliseconds(500);
            for (;;) {
                // An overflowed queue ends the stream instead of carrying on with events missing.
                if (pipe->queue.overflow() || st.stop_requested()) return;
                const auto due = pipe->queue.due();
                const auto now = Clock::now();
                // Queued events wait until the time the queue gives as due; with nothing queued
                // the wait ends after 500 ms. An event that arrives meanwhile wakes the loop,
                // which then works out its deadline again.
                if ((due && *due <= now) || (!due && now >= idle_until)) break;
                pipe->cv.wait_until(lock, due ? *due : idle_until);
            }
            std::string ready = pipe->queue.take();
            // Writing happens without the lock, so a slow client doesn't hold up the threads that
            // publish events.
            lock.unlock();
            if (ready.empty()) {
                // A comment line now and then shows a dead connection and ends the stream.
                if (++idle < 30) {
                    if (!out.write("")) return;
                    continue;
                }
                ready = ": ping\n\n";
            }
            idle = 0;
            if (!out.write(ready)) return;
        }
    };
    return res;
}

}  // namespace ruvo::lib
