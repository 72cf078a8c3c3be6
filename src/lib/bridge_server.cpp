#include "lib/bridge_server.hpp"

#include <httplib.h>
#include <openssl/crypto.h>

#include <condition_variable>
#include <mutex>

#include "lib/commands.hpp"
#include "lib/event_queue.hpp"
#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/uuid.hpp"

namespace ruvo::lib {
namespace {

constexpr const char* kTarget = "ruvo_lib::bridge";

// One event-stream connection: events queue here until the connection writes them.
struct EventPipe {
    std::mutex mu;
    std::condition_variable cv;
    EventQueue queue;
    int idle = 0;  // empty waits since the last write

    void push(const util::Event& e) {
        {
            std::lock_guard lock(mu);
            queue.push(e, EventQueue::Clock::now());
        }
        cv.notify_one();
    }
};

bool token_matches(const std::string& header, const std::string& token) {
    const std::string prefix = "Bearer ";
    if (!header.starts_with(prefix)) return false;
    std::string_view given = std::string_view(header).substr(prefix.size());
    if (given.size() != token.size()) return false;
    return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

void text_reply(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

std::string new_bridge_token() {
    std::string b64 = util::base64_encode(util::random_bytes(32));
    for (char& c : b64) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return b64;
}

std::string bridge_script() {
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
    : state_(std::move(state)), pages_(std::move(pages)), token_(std::move(token)) {}

BridgeServer::~BridgeServer() {
    stop();
}

util::Result<void> BridgeServer::start(int port) {
    server_ = std::make_unique<httplib::Server>();
    // Each open event stream holds a worker; leave plenty for commands.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Stopping waits for every idle keep-alive connection to time out (the window's page
    // holds some open): a short timeout keeps Ctrl+C from taking the default 5 s.
    server_->set_keep_alive_timeout(1);
    routes();
    if (port == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) return util::Error("could not listen on 127.0.0.1:" + std::to_string(port));
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return {};
}

void BridgeServer::stop() {
    stopping_->store(true);
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

void BridgeServer::routes() {
    auto& srv = *server_;
    const std::string own_host = "127.0.0.1:";
    // Every request: the Host must be our own address, the Origin (when sent) our own page.
    srv.set_pre_routing_handler(
        [this, own_host](const httplib::Request& req, httplib::Response& res) {
            const std::string host = req.get_header_value("Host");
            if (host != own_host + std::to_string(port_)) {
                text_reply(res, 421, "unknown host");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
                text_reply(res, 403, "foreign origin");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.path.starts_with("/api/") &&
                !token_matches(req.get_header_value("Authorization"), token_)) {
                text_reply(res, 401, "missing or wrong token");
                return httplib::Server::HandlerResponse::Handled;
            }
            res.set_header("Content-Security-Policy", kContentSecurityPolicy);
            res.set_header("X-Content-Type-Options", "nosniff");
            res.set_header("Referrer-Policy", "no-referrer");
            return httplib::Server::HandlerResponse::Unhandled;
        });

    srv.Post(R"(/api/invoke/([A-Za-z0-9_]+))",
             [this](const httplib::Request& req, httplib::Response& res) {
                 const std::string name = req.matches[1];
                 if (find_command(name) == nullptr)
                     return text_reply(res, 404, "unknown command: " + name);
                 util::Json args = req.body.empty() ? util::Json::object()
                                                    : util::Json::parse(req.body, nullptr, false);
                 if (args.is_discarded())
                     return text_reply(res, 400, "arguments of command " + name + " are not JSON");
                 if (auto v = validate_args(*find_command(name), args); !v)
                     return text_reply(res, 400, v.error().message);
                 auto result = invoke_command(*state_, name, args);
                 if (!result) return text_reply(res, 422, result.error().message);
                 res.set_content(util::dump_json(*result), "application/json");
             });

    srv.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        auto pipe = std::make_shared<EventPipe>();
        const int handle =
            state_->events->subscribe([pipe](const util::Event& e) { pipe->push(e); });
        auto events = state_->events;
        auto stopping = stopping_;
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [pipe, stopping](size_t, httplib::DataSink& sink) {
                using Clock = EventQueue::Clock;
                std::unique_lock lock(pipe->mu);
                const auto idle_until = Clock::now() + std::chrono::milliseconds(500);
                for (;;) {
                    if (pipe->queue.overflow() || stopping->load()) return false;
                    const auto due = pipe->queue.due();
                    const auto now = Clock::now();
                    if ((due && *due <= now) || (!due && now >= idle_until)) break;
                    pipe->cv.wait_until(lock, due ? *due : idle_until);
                }
                std::string ready = pipe->queue.take();
                if (!ready.empty()) pipe->idle = 0;
                lock.unlock();
                if (ready.empty()) {
                    // A comment line now and then shows a dead connection and ends the stream.
                    if (++pipe->idle < 30) return sink.is_writable();
                    pipe->idle = 0;
                    ready = ": ping\n\n";
                }
                return sink.write(ready.data(), ready.size());
            },
            [events, handle](bool) { events->unsubscribe(handle); });
    });

    srv.Get("/bridge.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(bridge_script(), "text/javascript; charset=utf-8");
    });

    srv.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string path = req.matches[1];
        if (path.empty()) path = "index.html";
        auto file = pages_ ? pages_(path) : std::nullopt;
        if (!file) return text_reply(res, 404, "not found");
        res.set_content(file->body, file->content_type);
    });

    srv.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "internal error";
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            util::log_error(kTarget, "request failed", {{"path", req.path}, {"error", what}});
            text_reply(res, 500, what);
        });
}

}  // namespace ruvo::lib
