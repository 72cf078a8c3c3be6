#include "lib/mcp_relay.hpp"

#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/mcp_endpoint.hpp"
#include "lib/settings.hpp"
#include "lib/single_instance.hpp"
#include "platform/program_start.hpp"
#include "util/file_io.hpp"
#include "util/http_client.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

namespace ruvo::lib {
namespace {

using util::Json;

struct Endpoint {
    std::string url;
    std::string token;
};

std::optional<Endpoint> read_endpoint(const std::filesystem::path& data_dir) {
    auto j = util::read_json_file(data_dir / kMcpEndpointFile);
    auto token = util::read_file(data_dir / kMcpTokenFile);
    if (!j || !token) return std::nullopt;
    auto url = util::json_string(*j, "url");
    if (!url || !url->starts_with("http://127.0.0.1:")) return std::nullopt;
    return Endpoint{*url, std::string(util::trim(*token))};
}

// The running RUVO's address; RUVO is started when none runs with this data folder.
util::Result<Endpoint> reach_ruvo(const McpRelayOptions& o) {
    if (data_dir_in_use(o.data_dir)) {
        if (auto ep = read_endpoint(o.data_dir)) return *ep;
        return util::Error("RUVO runs with " + o.data_dir.string() +
                           " but has not published its tool server address");
    }
    std::error_code ec;
    std::filesystem::remove(o.data_dir / kMcpEndpointFile, ec);  // a stale one from a crash
    if (!o.start_ruvo) return util::Error("RUVO is not running");
    if (auto started = o.start_ruvo(); !started)
        return util::Error("could not start RUVO", started.error());
    const auto until = std::chrono::steady_clock::now() + o.start_wait;
    while (std::chrono::steady_clock::now() < until) {
        if (auto ep = read_endpoint(o.data_dir); ep && data_dir_in_use(o.data_dir)) return *ep;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return util::Error("RUVO was started but did not open its tool server in time");
}

class Relay {
  public:
    explicit Relay(Endpoint ep) : ep_(std::move(ep)) {}

    void forward(const std::string& line) {
        const Json msg = util::parse_json(line);
        const Json* id = msg.is_object() ? util::json_member(msg, "id") : nullptr;
        const bool request = id != nullptr && util::json_member(msg, "method") != nullptr;
        util::HttpRequest req;
        req.method = "POST";
        req.url = ep_.url;
        req.body = line;
        req.has_body = true;
        req.headers = {{"Authorization", "Bearer " + ep_.token},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/json, text/event-stream"}};
        {
            std::lock_guard lock(mu_);
            if (!session_.empty()) req.headers.emplace_back("Mcp-Session-Id", session_);
        }
        // A tool call may wait long for the user's approval: no overall limit here.
        const util::HttpClient client({.connect_timeout = std::chrono::seconds(5),
                                       .total_timeout = std::chrono::milliseconds(0),
                                       .user_agent = "ruvo-mcp",
                                       .follow_redirects = false});
        auto resp = client.send(req);
        if (!resp) {
            if (request) fail(*id, "RUVO could not be reached: " + resp.error().message);
            return;
        }
        if (auto s = resp->header("mcp-session-id"); !s.empty()) {
            std::lock_guard lock(mu_);
            session_ = s;
        }
        if (resp->status == 202 || resp->body.empty()) {
            if (request && resp->status >= 400)
                fail(*id, "RUVO answered " + util::status_text(resp->status));
            return;
        }
        const Json body = util::parse_json(resp->body);
        if (body.is_object() && (body.contains("result") || body.contains("error"))) {
            write(util::dump_json(body));
        } else if (request) {
            fail(*id, "RUVO answered " + util::status_text(resp->status) + ": " +
                          util::take_chars(resp->body, 200));
        }
    }

    void end() {
        std::string session;
        {
            std::lock_guard lock(mu_);
            session = session_;
        }
        if (session.empty()) return;
        util::HttpRequest req{.method = "DELETE", .url = ep_.url};
        req.headers = {{"Authorization", "Bearer " + ep_.token}, {"Mcp-Session-Id", session}};
        (void)util::HttpClient(
            {.connect_timeout = std::chrono::seconds(2), .total_timeout = std::chrono::seconds(5)})
            .send(req);
    }

    void write(const std::string& line) {
        std::lock_guard lock(out_mu_);
        std::cout << line << '\n' << std::flush;
    }

  private:
    void fail(const Json& id, const std::string& why) {
        write(util::dump_json(
            {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32603}, {"message", why}}}}));
    }

    Endpoint ep_;
    std::mutex mu_;
    std::string session_;
    std::mutex out_mu_;
};

}  // namespace

int run_mcp_relay(const McpRelayOptions& o) {
    auto ep = reach_ruvo(o);
    if (!ep) {
        std::cerr << "ruvo mcp: " << ep.error().full() << "\n";
        return 1;
    }
    Relay relay(*ep);
    // Each message on a thread of its own, so a cancel can overtake the call it cancels; the
    // first (initialize) is answered before the next is sent, as clients wait for it anyway.
    std::vector<std::thread> running;
    std::string line;
    bool first = true;
    while (std::getline(std::cin, line)) {
        if (util::trim(line).empty()) continue;
        if (first) {
            relay.forward(line);
            first = false;
            continue;
        }
        running.emplace_back([&relay, line] { relay.forward(line); });
    }
    for (auto& t : running) t.join();
    relay.end();
    return 0;
}

}  // namespace ruvo::lib

namespace ruvo::lib {

int run_mcp_command(const std::filesystem::path& program) {
    std::error_code ec;
    load_settings_files(std::filesystem::current_path(ec));
    McpRelayOptions o;
    // The data folder as the program itself would choose it (no secret is opened here).
    o.data_dir = read_settings(process_env, nullptr).data_dir;
    std::filesystem::create_directories(o.data_dir, ec);
    o.start_ruvo = [program] { return platform::start_program_detached(program, {}); };
    return run_mcp_relay(o);
}

}  // namespace ruvo::lib
