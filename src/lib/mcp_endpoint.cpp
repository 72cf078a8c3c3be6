#include "lib/mcp_endpoint.hpp"

#include <future>

#include "lib/bridge_server.hpp"
#include "lib/build_config.hpp"
#include "tools/mcp/json_rpc.hpp"
#include "tools/mcp/mcp_session.hpp"
#include "tools/mcp/offered_tools.hpp"
#include "util/base64.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace ruvo::lib {
namespace {

using util::Json;
namespace mcp = tools::mcp;

constexpr const char* kTarget = "ruvo_mcp";
// More sessions than this and the oldest is forgotten (a client that never ends its own).
constexpr std::size_t kMaxSessions = 64;
// Pictures larger than this go out as their path only.
constexpr std::uintmax_t kMaxImageBytes = 8u << 20;

HttpReply plain(int status, const std::string& text) {
    HttpReply r;
    r.status = status;
    r.body = text;
    return r;
}

HttpReply json_reply(const Json& body, int status = 200) {
    HttpReply r;
    r.status = status;
    r.content_type = "application/json";
    r.body = util::dump_json(body);
    return r;
}

Json rpc_result(const Json& id, Json result) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json rpc_error(const Json& id, int code, const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// The tool's answer as tool-call content: its text, and the picture it made as an image.
Json call_result(const tools::ToolResult& r) {
    Json content = Json::array();
    if (!r) {
        content.push_back({{"type", "text"}, {"text", "Error: " + r.error().message}});
        return {{"content", std::move(content)}, {"isError", true}};
    }
    content.push_back({{"type", "text"}, {"text", r->text}});
    if (!r->image.empty()) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(r->image, ec);
        if (!ec && size <= kMaxImageBytes) {
            if (auto bytes = util::read_file(r->image)) {
                content.push_back({{"type", "image"},
                                   {"data", util::base64_encode(*bytes)},
                                   {"mimeType", "image/png"}});
            }
        }
    }
    return {{"content", std::move(content)}, {"isError", r->did_not_take}};
}

}  // namespace

util::Result<std::string> mcp_token(const std::filesystem::path& data_dir) {
    const auto path = data_dir / kMcpTokenFile;
    if (auto text = util::read_file(path)) {
        std::string t(util::trim(*text));
        if (t.size() >= 32) return t;
    }
    std::string token = new_bridge_token();
    if (auto w = util::write_file_atomic_private(path, token + "\n"); !w) return w.error();
    return token;
}

McpEndpoint::McpEndpoint(std::shared_ptr<AppState> state, std::string token)
    : state_(std::move(state)), token_(std::move(token)) {}

bool McpEndpoint::admits(const HttpRequest& req) const {
    const std::string header = req.header("Authorization");
    const std::string prefix = "Bearer ";
    if (token_.empty() || !header.starts_with(prefix)) return false;
    return util::constant_time_equal(std::string_view(header).substr(prefix.size()), token_);
}

void McpEndpoint::publish(const std::string& url) const {
    const Json j = {{"url", url}, {"version", RUVO_VERSION}};
    if (auto w = util::write_file_atomic_private(state_->data_dir / kMcpEndpointFile, j.dump()); !w)
        util::log_warn(kTarget, "tool server address not written", {{"error", w.error().full()}});
}

void McpEndpoint::withdraw() const {
    std::error_code ec;
    std::filesystem::remove(state_->data_dir / kMcpEndpointFile, ec);
}

HttpReply McpEndpoint::handle(const HttpRequest& req) {
    const std::string session_id = req.header("Mcp-Session-Id");
    if (req.method == "DELETE") {
        std::lock_guard lock(mu_);
        if (sessions_.erase(session_id) == 0) return plain(404, "no such session");
        return plain(200, "");
    }
    // Nothing is ever sent unasked, so there is no stream to open.
    if (req.method == "GET") return plain(405, "this server sends nothing unasked");
    if (req.method != "POST") return plain(405, "use POST");

    const Json msg = util::parse_json(req.body);
    if (msg.is_discarded())
        return json_reply(rpc_error(nullptr, mcp::kParseError, "Parse error"), 400);
    if (!msg.is_object())
        return json_reply(
            rpc_error(nullptr, mcp::kInvalidRequest, "Invalid Request: one message per request"),
            400);
    const std::string method = util::json_string(msg, "method", "");

    if (method == "initialize") {
        const Json* params = util::json_member(msg, "params");
        const std::string asked = params ? util::json_string(*params, "protocolVersion", "") : "";
        auto session = std::make_shared<Session>();
        // A revision this side speaks is taken; otherwise the newest, for the client to judge.
        session->version =
            mcp::is_known_protocol_version(asked) ? asked : mcp::kProtocolVersions[0];
        const Json* info = params ? util::json_member(*params, "clientInfo") : nullptr;
        session->client =
            info ? util::take_chars(util::json_string(*info, "name", "a client"), 60) : "a client";
        if (session->client.empty()) session->client = "a client";
        const std::string id = util::new_uuid();
        {
            std::lock_guard lock(mu_);
            if (sessions_.size() >= kMaxSessions) sessions_.erase(sessions_.begin());
            sessions_[id] = session;
        }
        util::log_info(kTarget, "tool client connected",
                       {{"client", session->client}, {"protocol", session->version}});
        return answer(msg, session, id);
    }

    std::shared_ptr<Session> session;
    {
        std::lock_guard lock(mu_);
        if (session_id.empty())
            return json_reply(rpc_error(nullptr, mcp::kInvalidRequest,
                                        "Bad Request: no session; initialize first"),
                              400);
        auto it = sessions_.find(session_id);
        if (it == sessions_.end())
            return json_reply(rpc_error(nullptr, mcp::kInvalidRequest, "Session not found"), 404);
        session = it->second;
    }
    if (req.has_header("MCP-Protocol-Version") &&
        !mcp::is_known_protocol_version(req.header("MCP-Protocol-Version")))
        return json_reply(rpc_error(nullptr, mcp::kInvalidRequest,
                                    "Bad Request: unsupported protocol version " +
                                        req.header("MCP-Protocol-Version")),
                          400);
    return answer(msg, session, "");
}

HttpReply McpEndpoint::answer(const Json& msg, const std::shared_ptr<Session>& session,
                              const std::string& new_session_id) {
    const std::string method = util::json_string(msg, "method", "");
    const Json* idp = util::json_member(msg, "id");
    // Notifications and the client's answers get no reply of their own.
    if (idp == nullptr || method.empty()) {
        if (method == "notifications/cancelled") {
            const Json* params = util::json_member(msg, "params");
            const Json* rid = params ? util::json_member(*params, "requestId") : nullptr;
            if (rid != nullptr) {
                std::lock_guard lock(session->mu);
                auto it = session->running.find(rid->dump());
                if (it != session->running.end()) it->second.request_stop();
            }
        }
        return plain(202, "");
    }
    const Json id = *idp;
    const Json empty = Json::object();
    const Json* pp = util::json_member(msg, "params");
    const Json& params = pp ? *pp : empty;
    Json reply;
    if (method == "initialize") {
        reply = rpc_result(id, {{"protocolVersion", session->version},
                                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                                {"serverInfo", {{"name", "ruvo"}, {"version", RUVO_VERSION}}},
                                {"instructions",
                                 "RUVO's tools act on this user's computer. Calls that change "
                                 "things may wait for the user's approval on RUVO's cat."}});
    } else if (method == "ping") {
        reply = rpc_result(id, Json::object());
    } else if (method == "tools/list") {
        const auto groups = mcp::load_offered_groups(state_->data_dir);
        reply = rpc_result(id, {{"tools", mcp::offered_tool_list(*state_->registry, groups)}});
    } else if (method == "tools/call") {
        reply = call_tool(*session, id, params);
    } else {
        reply = rpc_error(id, mcp::kMethodNotFound, "Method not found: " + method);
    }
    HttpReply r = json_reply(reply);
    if (!new_session_id.empty()) r.headers.emplace_back("Mcp-Session-Id", new_session_id);
    return r;
}

Json McpEndpoint::call_tool(Session& session, const Json& id, const Json& params) {
    const std::string name = util::json_string(params, "name", "");
    const auto groups = mcp::load_offered_groups(state_->data_dir);
    if (name.empty() || !state_->registry || state_->registry->find(name) == nullptr ||
        !mcp::is_offered(name, groups))
        return rpc_error(id, mcp::kInvalidParams, "Unknown tool: " + name);
    Json args = Json::object();
    if (const Json* a = util::json_member(params, "arguments")) {
        if (!a->is_object())
            return rpc_error(id, mcp::kInvalidParams, "arguments must be an object");
        args = *a;
    }
    std::stop_source stop;
    {
        std::lock_guard lock(session.mu);
        session.running[id.dump()] = stop;
    }
    auto promise = std::make_shared<std::promise<tools::ToolResult>>();
    auto result = promise->get_future();
    const bool queued = state_->jobs->send(agent::ToolCallJob{.client = session.client,
                                                              .tool = name,
                                                              .args = std::move(args),
                                                              .stop = stop.get_token(),
                                                              .reply = promise});
    Json reply;
    if (!queued) {
        reply = rpc_result(id, call_result(util::Error("RUVO is shutting down")));
    } else {
        try {
            reply = rpc_result(id, call_result(result.get()));
        } catch (const std::future_error&) {
            // Dropped from the queue at shutdown before it ran.
            reply = rpc_result(id, call_result(util::Error("RUVO is shutting down")));
        }
    }
    std::lock_guard lock(session.mu);
    session.running.erase(id.dump());
    return reply;
}

}  // namespace ruvo::lib
