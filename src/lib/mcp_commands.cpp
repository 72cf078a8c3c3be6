/*
 * Adds commands that read and change two things kept under data_dir: the configured MCP servers
 * and the tool groups that RUVO's own server offers. Commands that change a server write the
 * configuration first and then go through after_change(), which reloads the running servers; a
 * changed offer is only saved. A successful change answers with the same full report as the
 * matching read command, built anew from disk, so the caller need not ask again.
 */
#include "lib/mcp_commands.hpp"

#include <algorithm>

#include "lib/mcp_endpoint.hpp"
#include "tools/mcp/mcp_config.hpp"
#include "tools/mcp/mcp_tools.hpp"
#include "tools/mcp/offered_tools.hpp"

namespace ruvo::lib {
namespace {

using util::Json;
using util::Result;
namespace mcp = tools::mcp;

// Header values may hold credentials: the view learns only their names.
Json entry_for_view(const mcp::McpServerConfig& c) {
    // A non-empty command decides the shape: it gives "command" and "args", otherwise the entry
    // has "url" and "headerNames". Environment values are held back like header values, with just
    // their names in "envNames".
    Json j = Json::object();
    if (!c.command.empty()) {
        j["command"] = c.command;
        j["args"] = c.args;
    } else {
        j["url"] = c.url;
        Json names = Json::array();
        for (const auto& [k, v] : c.headers) names.push_back(k);
        j["headerNames"] = std::move(names);
    }
    Json env = Json::array();
    for (const auto& [k, v] : c.env) env.push_back(k);
    j["envNames"] = std::move(env);
    j["disabled"] = c.disabled;
    return j;
}

Json servers_report(AppState& st) {
    // The file decides which servers are listed, and the running servers' states are matched to it
    // by name, so one that is no longer in the file is left out. Without mcp_servers the entries
    // keep the defaults set below.
    const mcp::McpConfig config = mcp::load_mcp_config(st.data_dir);
    std::vector<mcp::McpServerState> states;
    if (st.mcp_servers) states = st.mcp_servers->states();
    Json list = Json::array();
    for (const auto& c : config.servers) {
        Json s = entry_for_view(c);
        s["name"] = c.name;
        s["transport"] = c.url.empty() ? "stdio" : "http";
        // The state until a running server reports one: "off" when disabled, else "broken" when
        // the entry has a problem, else "starting". A reported state does not replace "off", so a
        // server just switched off shows that even while it is still up.
        s["state"] = c.disabled ? "off" : (c.problem.empty() ? "starting" : "broken");
        s["lastError"] = c.problem;
        s["tools"] = Json::array();
        s["protocolVersion"] = nullptr;
        for (const auto& state : states) {
            if (state.name != c.name) continue;
            // The file is what the user last asked for; the servers follow it a moment later.
            if (!c.disabled) s["state"] = state.state;
            s["lastError"] = state.last_error;
            Json tools = Json::array();
            for (const auto& t : state.tools) tools.push_back(mcp::server_tool_name(c.name, t));
            s["tools"] = std::move(tools);
            if (!state.protocol_version.empty()) s["protocolVersion"] = state.protocol_version;
        }
        list.push_back(std::move(s));
    }
    return Json{{"servers", std::move(list)},
                {"problem", config.problem.empty() ? Json(nullptr) : Json(config.problem)},
                {"file", (st.data_dir / mcp::kMcpConfigFile).string()}};
}

Result<Json> after_change(AppState& st, const Result<void>& changed) {
    // The write behind this result is already done, so reload() finds the new entries. After a
    // failed write the error is returned and the running servers are left as they are.
    if (!changed) return changed.error();
    if (st.mcp_servers) st.mcp_servers->reload();
    return servers_report(st);
}

// What RUVO's own tool server offers: each group with its tools and whether it is on, and
// where a client finds the server.
Json offer_report(AppState& st) {
    const auto offered = mcp::load_offered_groups(st.data_dir);
    Json groups = Json::array();
    for (const auto& g : mcp::tool_groups()) {
        Json tools = Json::array();
        // Without a registry the groups are still listed, with no tools. A tool without traits
        // belongs to no group and does not appear.
        if (st.registry) {
            for (const auto* t : st.registry->tools()) {
                auto traits = mcp::builtin_tool_traits(t->name);
                if (traits && traits->group == g) tools.push_back(t->name);
            }
        }
        groups.push_back(
            {{"name", g}, {"offered", offered.contains(g)}, {"tools", std::move(tools)}});
    }
    // Stays null when the endpoint file cannot be read. For the token the report gives the path of
    // its file, not the token itself.
    Json endpoint = nullptr;
    if (auto j = util::read_json_file(st.data_dir / kMcpEndpointFile))
        endpoint = util::json_string(*j, "url", "");
    return Json{{"groups", std::move(groups)},
                {"url", endpoint},
                {"tokenFile", (st.data_dir / kMcpTokenFile).string()}};
}

}  // namespace

void add_mcp_commands(std::vector<Command>& c) {
    using A = ArgType;
    c.push_back({"ruvo_get_mcp_servers", {}, [](AppState& st, const Json&) {
                     return Result<Json>(servers_report(st));
                 }});
    // `entry` is the server's mcp.json entry as JSON text: {"command", "args", "env"} or
    // {"url", "headers"}.
    c.push_back({"ruvo_set_mcp_server",
                 {{"name", A::String}, {"entry", A::String}},
                 [](AppState& st, const Json& a) -> Result<Json> {
                     // With exceptions turned off, bad JSON gives a discarded value to test for.
                     // Text such as [] parses but is not an object, so it is refused too.
                     Json entry = Json::parse(a["entry"].get<std::string>(), nullptr, false);
                     if (entry.is_discarded() || !entry.is_object())
                         return util::Error("the server's entry is not a JSON object");
                     return after_change(
                         st, mcp::put_mcp_server(st.data_dir, a["name"].get<std::string>(), entry));
                 }});
    c.push_back({"ruvo_remove_mcp_server",
                 {{"name", A::String}},
                 [](AppState& st, const Json& a) -> Result<Json> {
                     return after_change(
                         st, mcp::remove_mcp_server(st.data_dir, a["name"].get<std::string>()));
                 }});
    c.push_back({"ruvo_get_mcp_offer", {}, [](AppState& st, const Json&) {
                     return Result<Json>(offer_report(st));
                 }});
    c.push_back({"ruvo_set_mcp_offer",
                 {{"group", A::String}, {"offered", A::Bool}},
                 [](AppState& st, const Json& a) -> Result<Json> {
                     const std::string group = a["group"].get<std::string>();
                     const auto& all = mcp::tool_groups();
                     if (std::find(all.begin(), all.end(), group) == all.end())
                         return util::Error("no tool group \"" + group + "\"");
                     // The saved groups are read, one is changed and all are written back, so the
                     // others keep their setting. An unknown name was refused above and does not
                     // reach the file.
                     auto groups = mcp::load_offered_groups(st.data_dir);
                     if (a["offered"].get<bool>()) {
                         groups.insert(group);
                     } else {
                         groups.erase(group);
                     }
                     if (auto r = mcp::save_offered_groups(st.data_dir, groups); !r)
                         return r.error();
                     return offer_report(st);
                 }});
    c.push_back({"ruvo_set_mcp_server_enabled",
                 {{"name", A::String}, {"enabled", A::Bool}},
                 [](AppState& st, const Json& a) -> Result<Json> {
                     // The stored flag is the opposite of the argument: enabled true is passed on
                     // as disabled false.
                     return after_change(
                         st, mcp::set_mcp_server_disabled(st.data_dir, a["name"].get<std::string>(),
                                                          !a["enabled"].get<bool>()));
                 }});
}

}  // namespace ruvo::lib
