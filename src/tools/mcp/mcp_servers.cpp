/*
 * Keeps the configured tool servers connected and passes tool calls to them. One background thread
 * runs supervise: each pass decides under mu_ which servers ended, are due to start or announced
 * new tools, then starts and refreshes them with the lock released. connect wires up a Connection
 * for a program or a URL, and bring_up does the handshake and publishes the result. Message and
 * exit handlers report back through atomic flags on the Connection. Other threads read copies
 * under mu_, while call holds its own shared reference to a Connection, which may therefore
 * outlive its Server.
 */
#include "tools/mcp/mcp_servers.hpp"

#include <algorithm>

#include "util/http_client.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::tools::mcp {
namespace {

constexpr const char* kTarget = "ruvo_mcp";
// How many error-output lines a Connection keeps to explain why its server ended or failed to
// start.
constexpr std::size_t kStderrLinesKept = 5;
// A server that ran this long before it ended starts again after the shortest pause.
constexpr auto kSteadyRun = std::chrono::seconds(60);
using SteadyClock = std::chrono::steady_clock;

// Hands each message of an event-stream body to `deliver`.
void for_each_event_data(std::string_view body,
                         const std::function<void(const std::string&)>& deliver) {
    // An empty line ends a message, and several data lines of one message are joined with a
    // newline: "data: a", "data: b" and an empty line deliver "a\nb" once. Lines of other fields
    // are skipped. The have flag tells a message with empty data from no message at all, so
    // repeated empty lines deliver nothing.
    std::string data;
    bool have = false;
    std::size_t pos = 0;
    // The bound includes body.size(), so a body that ends in a newline gives one last empty line,
    // which closes the open message. Without a final newline, pos becomes size + 1 and the loop
    // stops; the call after the loop then delivers what is left.
    while (pos <= body.size()) {
        std::size_t end = body.find('\n', pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            if (have) deliver(data);
            data.clear();
            have = false;
        } else if (line.starts_with("data:")) {
            std::string_view v = line.substr(5);
            if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            if (have) data += "\n";
            data += v;
            have = true;
        }
        pos = end + 1;
    }
    if (have) deliver(data);
}

}  // namespace

struct McpServers::Connection {
    // Destroyed in reverse order: the program (and its reader thread) before the peer it feeds.
    std::unique_ptr<JsonRpcPeer> peer;
    // Built on a reference to the peer, so it is declared after it and destroyed before it.
    std::unique_ptr<McpSession> session;
    std::unique_ptr<platform::ChildProcess> child;
    // Set when the program exits, or when an HTTP server no longer knows the session. supervise
    // reads it and replaces the whole Connection; a Connection is not revived.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> tools_changed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::mutex> tail_mu = std::make_shared<std::mutex>();
    std::shared_ptr<std::deque<std::string>> stderr_tail =
        std::make_shared<std::deque<std::string>>();
    // Written before ended is set, so a thread that has seen ended reads the final value.
    int exit_code = 0;
    // Over HTTP: the session the server handed out and the revision agreed on.
    std::mutex http_mu;
    std::string session_id;

    // The child goes first, while peer and session still exist, because its handlers call into the
    // peer through a raw pointer. This runs on whichever thread drops the last reference, which
    // can be one that is just finishing a call.
    ~Connection() {
        if (child) child->terminate();
        child.reset();
    }

    std::string tail() const {
        std::lock_guard lock(*tail_mu);
        return util::join(std::vector<std::string>(stderr_tail->begin(), stderr_tail->end()),
                          " | ");
    }
};

// What the supervising thread knows of one configured server. A non-null conn means the handshake
// is done and tools is filled; state is the copy handed out by states(). The zero next_start makes
// a new server due on the first pass, and pause is the wait after the next failure, not the last
// one.
struct McpServers::Server {
    McpServerConfig config;
    std::shared_ptr<Connection> conn;
    McpServerState state;
    std::vector<McpTool> tools;
    SteadyClock::time_point next_start{};
    std::chrono::milliseconds pause{0};
    SteadyClock::time_point up_since{};
};

McpServers::McpServers(std::filesystem::path data_dir,
                       std::shared_ptr<platform::ProcessRunner> runner, McpTimeouts timeouts)
    : data_dir_(std::move(data_dir)), runner_(std::move(runner)), timeouts_(timeouts) {}

McpServers::~McpServers() {
    stop();
}

void McpServers::start() {
    {
        std::lock_guard lock(mu_);
        // Set before the thread exists, so that its first pass reads mcp.json.
        reload_wanted_ = true;
    }
    if (!thread_.joinable()) {
        thread_ = std::jthread([this](std::stop_token stop) { supervise(stop); });
    }
}

void McpServers::reload() {
    std::lock_guard lock(mu_);
    reload_wanted_ = true;
    wake_.notify_all();
}

void McpServers::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        wake_.notify_all();
        // The thread must be gone before servers_ is emptied, since bring_up and refresh_tools
        // hold references to its elements while the lock is free.
        thread_.join();
    }
    std::vector<std::shared_ptr<Connection>> ending;
    {
        std::lock_guard lock(mu_);
        // Only the connections are moved out, so that clearing the list under the lock does not
        // end a program there. A call still in progress keeps its own reference, and its
        // Connection ends when that call returns.
        for (auto& s : servers_) ending.push_back(std::move(s->conn));
        servers_.clear();
        ++tools_version_;
    }
    ending.clear();  // ends the programs, outside the lock
}

std::vector<McpServerState> McpServers::states() const {
    std::lock_guard lock(mu_);
    std::vector<McpServerState> out;
    for (const auto& s : servers_) out.push_back(s->state);
    return out;
}

std::string McpServers::config_problem() const {
    std::lock_guard lock(mu_);
    return config_problem_;
}

std::pair<std::uint64_t, std::vector<McpToolEntry>> McpServers::tools() const {
    // The number and the list are read under one lock, so they belong together and a caller can
    // keep the list until tools_version() differs.
    std::lock_guard lock(mu_);
    std::vector<McpToolEntry> out;
    for (const auto& s : servers_) {
        if (!s->conn) continue;
        for (const auto& t : s->tools) out.push_back({s->config.name, t});
    }
    return {tools_version_, std::move(out)};
}

std::uint64_t McpServers::tools_version() const {
    std::lock_guard lock(mu_);
    return tools_version_;
}

util::Result<McpCallResult> McpServers::call(const std::string& server, const std::string& tool,
                                             const Json& arguments, std::stop_token stop) {
    // The lock covers only the lookup. The call itself may take up to timeouts_.call, and the
    // copied pointer keeps the Connection alive even if supervise drops the server meanwhile.
    std::shared_ptr<Connection> conn;
    {
        std::lock_guard lock(mu_);
        for (const auto& s : servers_) {
            if (s->config.name != server) continue;
            conn = s->conn;
            if (!conn) {
                std::string why = "the tool server \"" + server + "\" is not running";
                if (!s->state.last_error.empty()) why += " (" + s->state.last_error + ")";
                return util::Error(why);
            }
        }
    }
    if (!conn) return util::Error("there is no tool server \"" + server + "\"");
    auto result = conn->session->call_tool(tool, arguments, timeouts_.call, stop);
    if (!result) {
        util::log_warn(kTarget, "tool call failed",
                       {{"server", server}, {"tool", tool}, {"error", result.error().full()}});
    }
    return result;
}

// Only the supervising thread changes the list of servers, so it may use them unlocked
// between its steps.
std::vector<std::unique_ptr<McpServers::Server>> McpServers::apply_config_locked() {
    reload_wanted_ = false;
    McpConfig config = load_mcp_config(data_dir_);
    config_problem_ = config.problem;
    if (!config.problem.empty())
        util::log_warn(kTarget, "tool server list not read", {{"error", config.problem}});
    // Servers are matched by name. One whose settings are unchanged moves over with its
    // connection, tools and pause, so a reload does not interrupt it; a changed one gets a fresh
    // Server. Moving leaves null pointers in servers_, hence the tests on old.
    std::vector<std::unique_ptr<Server>> next;
    for (auto& c : config.servers) {
        std::unique_ptr<Server> s;
        for (auto& old : servers_) {
            if (!old || old->config.name != c.name) continue;
            const bool same = old->config.command == c.command && old->config.args == c.args &&
                              old->config.env == c.env && old->config.url == c.url &&
                              old->config.headers == c.headers &&
                              old->config.disabled == c.disabled;
            if (same) s = std::move(old);
            break;
        }
        if (!s) {
            s = std::make_unique<Server>();
            s->config = c;
            s->pause = timeouts_.first_retry;
            s->state.name = c.name;
            s->state.transport = c.url.empty() ? "stdio" : "http";
        }
        if (!c.problem.empty()) {
            s->state.state = "broken";
            s->state.last_error = c.problem;
        } else if (c.disabled) {
            // A kept server that is connected stays "running", and one that is waiting keeps its
            // state and its next_start, so a reload does not shorten its pause.
            s->state.state = "off";
        } else if (!s->conn && s->state.state != "waiting") {
            s->state.state = "starting";
        }
        next.push_back(std::move(s));
    }
    // What is still non-null was removed from the file or replaced by a changed entry. Destroying
    // it here would end its program under the lock.
    std::vector<std::unique_ptr<Server>> dropped;
    for (auto& old : servers_) {
        if (old) dropped.push_back(std::move(old));
    }
    servers_ = std::move(next);
    ++tools_version_;
    return dropped;
}

// The order matters: the peer and its handlers are in place before the program starts, because its
// first output may come at once. The callbacks hold the raw pointer c; a shared pointer would make
// the Connection own itself through its peer and never be freed.
util::Result<std::shared_ptr<McpServers::Connection>> McpServers::connect(
    const McpServerConfig& config) {
    auto conn = std::make_shared<Connection>();
    Connection* c = conn.get();
    const std::string name = config.name;
    if (config.url.empty()) {
        conn->peer = std::make_unique<JsonRpcPeer>(
            [c](const std::string& message, std::stop_token) -> util::Result<void> {
                // The child is looked up on every send, as it does not exist yet when the peer is
                // made.
                if (!c->child) return util::Error("the server is not running");
                return c->child->write(message + "\n");
            });
    } else {
        // Copied, because a call can hold the Connection after the Server that owns config is
        // gone.
        const std::string url = config.url;
        const NameValues headers = config.headers;
        // Longer than a tool call may take, 125 seconds with the default of 120, so the HTTP
        // client does not give up before the call's own limit.
        const auto limit = timeouts_.call + std::chrono::seconds(5);
        conn->peer = std::make_unique<JsonRpcPeer>([c, url, headers, limit](
                                                       const std::string& message,
                                                       std::stop_token stop) -> util::Result<void> {
            util::HttpRequest req;
            req.method = "POST";
            req.url = url;
            req.body = message;
            req.has_body = true;
            req.headers = headers;
            req.headers.emplace_back("Content-Type", "application/json");
            req.headers.emplace_back("Accept", "application/json, text/event-stream");
            {
                std::lock_guard lock(c->http_mu);
                if (!c->session_id.empty())
                    req.headers.emplace_back("Mcp-Session-Id", c->session_id);
            }
            // The version is empty until the handshake has agreed on one, so the first request
            // goes without this header.
            if (c->session && !c->session->protocol_version().empty())
                req.headers.emplace_back("MCP-Protocol-Version", c->session->protocol_version());
            const util::HttpClient client({.connect_timeout = std::chrono::seconds(10),
                                           .total_timeout = limit,
                                           .user_agent = "ruvo",
                                           .follow_redirects = false});
            auto resp = client.send(req, stop);
            if (!resp) return resp.error();
            if (resp->status == 404 && !c->session_id.empty()) {
                // Makes supervise open a new Connection, which starts without a session id and so
                // does a fresh handshake. A 404 outside a session is an ordinary error, handled
                // below.
                c->ended->store(true);
                return util::Error("the server ended the session");
            }
            if (resp->status >= 400)
                return util::Error("the server answered " + util::status_text(resp->status));
            if (auto id = resp->header("mcp-session-id"); !id.empty()) {
                std::lock_guard lock(c->http_mu);
                c->session_id = id;
            }
            // An accepted message without an answer, such as a notification, leaves nothing to
            // deliver.
            if (resp->status == 202 || resp->body.empty()) return {};
            const std::string type = util::ascii_lower(resp->header("content-type"));
            if (type.starts_with("text/event-stream")) {
                // The answer comes back in the same exchange, so it reaches the peer before this
                // send returns. One body may hold several messages, for example notifications
                // ahead of the answer.
                for_each_event_data(resp->body, [c](const std::string& d) { c->peer->receive(d); });
            } else {
                c->peer->receive(resp->body);
            }
            return {};
        });
    }
    conn->peer->on_request(
        [](const std::string& method, const Json&) -> std::variant<Json, RpcError> {
            if (method == "ping") return Json::object();
            return RpcError{kMethodNotFound, "Method not found"};
        });
    conn->peer->on_notification([this, c, name](const std::string& method, const Json& params) {
        if (method == "notifications/tools/list_changed") {
            // Only a flag is set. Asking for the list here would block the thread that delivers
            // messages, while the answer has to come through that same thread.
            c->tools_changed->store(true);
            wake_.notify_all();
        } else if (method == "notifications/message") {
            util::log_info(
                kTarget, "tool server message",
                {{"server", name}, {"text", util::take_chars(util::dump_json(params), 500)}});
        }
    });
    conn->session = std::make_unique<McpSession>(*conn->peer);

    if (config.url.empty()) {
        platform::ChildSpec spec{.program = config.command, .args = config.args, .env = config.env};
        platform::ChildHandlers handlers;
        handlers.out_line = [c](std::string line) {
            if (!line.empty()) c->peer->receive(line);
        };
        // Holds its own references to the tail and its mutex, not the pointer c. The log gets up
        // to 500 characters of a line, the tail 200.
        handlers.err_line = [name, tail_mu = conn->tail_mu,
                             tail = conn->stderr_tail](std::string line) {
            util::log_info(kTarget, "tool server output",
                           {{"server", name}, {"line", util::take_chars(line, 500)}});
            std::lock_guard lock(*tail_mu);
            tail->push_back(util::take_chars(line, 200));
            while (tail->size() > kStderrLinesKept) tail->pop_front();
        };
        handlers.exited = [this, c, name](int code) {
            c->exit_code = code;
            c->ended->store(true);
            // Fails the waiting calls at once, so they do not sit out their time limit for a
            // program that is gone.
            c->peer->close("the tool server \"" + name + "\" ended (exit code " +
                           std::to_string(code) + ")");
            wake_.notify_all();
        };
        // Tested only on this path, so servers reached over HTTP work without a runner.
        if (!runner_) return util::Error("programs cannot be started here");
        auto child = runner_->start_child(spec, std::move(handlers));
        if (!child) return util::Error("could not start " + config.command, child.error());
        conn->child = std::move(*child);
    }
    return conn;
}

// Runs on the supervising thread without the lock, since the handshake and the tool list may each
// take up to timeouts_.start. The new Connection stays local until everything has worked; on a
// failure it is released on return, which also ends a program that did start.
void McpServers::bring_up(Server& s, std::stop_token stop) {
    auto fail = [&](const util::Error& e, const std::shared_ptr<Connection>& conn) {
        std::string why = e.full();
        if (conn) {
            if (auto t = conn->tail(); !t.empty()) why += " — it said: " + t;
        }
        util::log_warn(kTarget, "tool server not started",
                       {{"server", s.config.name}, {"error", why}});
        std::lock_guard lock(mu_);
        s.state.state = "waiting";
        s.state.last_error = why;
        // Waits the current pause, then doubles it for the next time: with the defaults 1, 2, 4,
        // 8, 16, 32 and then 60 seconds. A successful start does not reset it; supervise does that
        // after a steady run.
        s.next_start = SteadyClock::now() + s.pause;
        s.pause = std::min(s.pause * 2, timeouts_.longest_retry);
    };
    {
        std::lock_guard lock(mu_);
        s.state.state = "starting";
        ++s.state.starts;
    }
    auto conn = connect(s.config);
    if (!conn) return fail(conn.error(), nullptr);
    std::shared_ptr<Connection> c = *conn;
    if (auto init = c->session->initialize(timeouts_.start, stop); !init)
        return fail(init.error(), c);
    std::vector<McpTool> tools;
    // A server that offers no tools still counts as running, with an empty list.
    if (c->session->offers_tools()) {
        auto listed = c->session->list_tools(timeouts_.start, stop);
        if (!listed) return fail(util::Error("could not list its tools", listed.error()), c);
        tools = std::move(*listed);
    }
    util::log_info(kTarget, "tool server running",
                   {{"server", s.config.name},
                    {"protocol", c->session->protocol_version()},
                    {"tools", std::to_string(tools.size())}});
    // Connection, tools and state are published under one lock, so tools() does not show a
    // connected server with the list of an earlier run. Until then call() reports the server as
    // not running.
    std::lock_guard lock(mu_);
    s.conn = c;
    s.tools = std::move(tools);
    s.up_since = SteadyClock::now();
    s.state.state = "running";
    s.state.last_error.clear();
    s.state.protocol_version = c->session->protocol_version();
    s.state.tools.clear();
    for (const auto& t : s.tools) s.state.tools.push_back(t.name);
    ++tools_version_;
}

void McpServers::refresh_tools(Server& s, std::shared_ptr<Connection> conn, std::stop_token stop) {
    auto listed = conn->session->list_tools(timeouts_.start, stop);
    std::lock_guard lock(mu_);
    // A list fetched over a connection that is no longer the server's is thrown away. If the
    // listing failed, the previous tools stay in place and only last_error changes.
    if (s.conn != conn) return;
    if (!listed) {
        s.state.last_error = "could not list its tools again: " + listed.error().full();
        return;
    }
    s.tools = std::move(*listed);
    s.state.tools.clear();
    for (const auto& t : s.tools) s.state.tools.push_back(t.name);
    ++tools_version_;
}

void McpServers::supervise(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::vector<Server*> to_start;
        std::vector<std::pair<Server*, std::shared_ptr<Connection>>> to_refresh;
        std::vector<std::shared_ptr<Connection>> ended;
        std::vector<std::unique_ptr<Server>> dropped;
        // Wakes within 5 seconds even if nothing is due. The handlers set their flags without
        // holding mu_, so a notification can fall between the test and the wait, and an ended HTTP
        // session sends none; this bounds the delay.
        auto next_wake = SteadyClock::now() + std::chrono::seconds(5);
        {
            std::unique_lock lock(mu_);
            if (reload_wanted_) dropped = apply_config_locked();
            const auto now = SteadyClock::now();
            for (auto& sp : servers_) {
                Server& s = *sp;
                if (!s.config.problem.empty() || s.config.disabled) continue;
                if (s.conn && s.conn->ended->load()) {
                    std::string why =
                        "the server ended (exit code " + std::to_string(s.conn->exit_code) + ")";
                    if (auto t = s.conn->tail(); !t.empty()) why += " — it said: " + t;
                    util::log_warn(kTarget, "tool server ended",
                                   {{"server", s.config.name}, {"error", why}});
                    // With a pause grown to 8 seconds, a server that ran for 90 seconds starts
                    // again after 1, while one that lasted 10 seconds waits the full 8 and then 16
                    // the next time.
                    if (now - s.up_since >= kSteadyRun) s.pause = timeouts_.first_retry;
                    s.state.state = "waiting";
                    s.state.last_error = why;
                    s.next_start = now + s.pause;
                    s.pause = std::min(s.pause * 2, timeouts_.longest_retry);
                    s.tools.clear();
                    s.state.tools.clear();
                    ended.push_back(std::move(s.conn));
                    ++tools_version_;
                }
                // Not an else of the block above: a server that has just ended comes through here
                // too, and its next_start shortens next_wake.
                if (!s.conn && now >= s.next_start) {
                    to_start.push_back(&s);
                } else if (!s.conn) {
                    // The earliest restart decides how long the thread sleeps.
                    next_wake = std::min(next_wake, s.next_start);
                } else if (s.conn->tools_changed->exchange(false)) {
                    to_refresh.emplace_back(&s, s.conn);
                }
            }
        }
        // Old connections are let go before new ones are made, so the program of a changed entry
        // ends before its replacement starts, unless a call still holds it.
        ended.clear();  // ends those programs, outside the lock
        dropped.clear();
        for (Server* s : to_start) {
            if (stop.stop_requested()) break;
            bring_up(*s, stop);
        }
        for (auto& [s, conn] : to_refresh) refresh_tools(*s, conn, stop);
        // next_wake was worked out before these steps and does not know the next_start of a start
        // that just failed, so another pass computes it anew instead of sleeping.
        if (!to_start.empty() || !to_refresh.empty()) continue;
        std::unique_lock lock(mu_);
        // Returns early on a stop, a reload or a raised flag. The loop condition then handles the
        // stop, and the next pass finds out which server the flag belongs to.
        wake_.wait_until(lock, stop, next_wake, [&] {
            if (reload_wanted_) return true;
            for (const auto& s : servers_) {
                if (s->conn && (s->conn->ended->load() || s->conn->tools_changed->load()))
                    return true;
            }
            return false;
        });
    }
}

}  // namespace ruvo::tools::mcp
