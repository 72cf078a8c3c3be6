#include "tools/mcp/mcp_session.hpp"

namespace ruvo::tools::mcp {

bool is_known_protocol_version(std::string_view version) {
    for (const char* v : kProtocolVersions) {
        if (version == v) return true;
    }
    return false;
}

std::vector<McpTool> parse_tools(const Json& result) {
    std::vector<McpTool> tools;
    const Json* list = util::json_member(result, "tools");
    if (list == nullptr || !list->is_array()) return tools;
    for (const Json& t : *list) {
        auto name = util::json_string(t, "name");
        if (!name || name->empty()) continue;
        McpTool tool;
        tool.name = *name;
        tool.description = util::json_string(t, "description", "");
        if (tool.description.empty()) tool.description = util::json_string(t, "title", "");
        if (const Json* schema = util::json_member(t, "inputSchema"); schema && schema->is_object())
            tool.input_schema = *schema;
        if (!tool.input_schema.contains("type")) tool.input_schema["type"] = "object";
        if (const Json* a = util::json_member(t, "annotations")) {
            tool.read_only = util::json_bool(*a, "readOnlyHint").value_or(false);
            tool.destructive = util::json_bool(*a, "destructiveHint").value_or(true);
            tool.open_world = util::json_bool(*a, "openWorldHint").value_or(true);
        }
        tools.push_back(std::move(tool));
    }
    return tools;
}

McpCallResult call_result_text(const Json& result) {
    McpCallResult out;
    out.is_error = util::json_bool(result, "isError").value_or(false);
    std::string text;
    auto add = [&text](const std::string& part) {
        if (!text.empty()) text += "\n";
        text += part;
    };
    if (const Json* content = util::json_member(result, "content");
        content && content->is_array()) {
        for (const Json& c : *content) {
            const std::string type = util::json_string(c, "type", "");
            if (type == "text") {
                add(util::json_string(c, "text", ""));
            } else if (type == "image" || type == "audio") {
                const std::string data = util::json_string(c, "data", "");
                add("[" + type + " " + util::json_string(c, "mimeType", "?") + ", " +
                    std::to_string(data.size() * 3 / 4) + " bytes]");
            } else if (type == "resource_link") {
                add("[resource " + util::json_string(c, "uri", "") + "]");
            } else if (type == "resource") {
                const Json* r = util::json_member(c, "resource");
                auto t = r ? util::json_string(*r, "text") : std::nullopt;
                add(t ? *t : "[resource " + (r ? util::json_string(*r, "uri", "") : "") + "]");
            }
        }
    }
    if (text.empty()) {
        if (const Json* s = util::json_member(result, "structuredContent"))
            text = util::dump_json(*s);
    }
    out.text = std::move(text);
    return out;
}

McpSession::McpSession(JsonRpcPeer& peer) : peer_(peer) {}

util::Result<void> McpSession::initialize(std::chrono::milliseconds limit, std::stop_token stop) {
    Json params = {{"protocolVersion", kProtocolVersions[0]},
                   {"capabilities", Json::object()},
                   {"clientInfo", {{"name", "ruvo"}, {"version", RUVO_MCP_CLIENT_VERSION}}}};
    auto reply = peer_.call("initialize", std::move(params), limit, stop);
    if (!reply) return util::Error("the server did not start its session", reply.error());
    const std::string version = util::json_string(*reply, "protocolVersion", "");
    if (!is_known_protocol_version(version)) {
        return util::Error("the server speaks protocol version \"" + version +
                           "\", which RUVO does not");
    }
    protocol_version_ = version;
    if (const Json* info = util::json_member(*reply, "serverInfo"))
        server_name_ = util::json_string(*info, "name", "");
    const Json* caps = util::json_member(*reply, "capabilities");
    offers_tools_ = caps != nullptr && util::json_member(*caps, "tools") != nullptr;
    return peer_.notify("notifications/initialized", nullptr);
}

util::Result<std::vector<McpTool>> McpSession::list_tools(std::chrono::milliseconds limit,
                                                          std::stop_token stop) {
    std::vector<McpTool> all;
    std::string cursor;
    // A server that keeps handing out cursors is cut off after this many pages.
    for (int page = 0; page < 100; ++page) {
        Json params = cursor.empty() ? Json(nullptr) : Json{{"cursor", cursor}};
        auto reply = peer_.call("tools/list", std::move(params), limit, stop);
        if (!reply) return reply.error();
        auto tools = parse_tools(*reply);
        all.insert(all.end(), std::make_move_iterator(tools.begin()),
                   std::make_move_iterator(tools.end()));
        cursor = util::json_string(*reply, "nextCursor", "");
        if (cursor.empty()) break;
    }
    return all;
}

util::Result<McpCallResult> McpSession::call_tool(const std::string& name, const Json& arguments,
                                                  std::chrono::milliseconds limit,
                                                  std::stop_token stop) {
    auto reply = peer_.call("tools/call", {{"name", name}, {"arguments", arguments}}, limit, stop);
    if (!reply) return reply.error();
    return call_result_text(*reply);
}

}  // namespace ruvo::tools::mcp
