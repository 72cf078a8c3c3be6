/*
 * Turns mcp.json into a list of server descriptions and changes that file in place. Reading goes
 * through read_raw, which supplies an empty "mcpServers" object when there is none, and then
 * parse_mcp_config, which hands every entry to parse_server; a bad entry stays in the list with
 * its problem set, so it does not hide the others. The changing functions share edit, which
 * rereads the file, alters the JSON itself and writes it back, so members the parser does not look
 * at survive. Nothing is remembered between calls.
 */
#include "tools/mcp/mcp_config.hpp"

#include <functional>
#include <system_error>

namespace ruvo::tools::mcp {
namespace {

// Writes to problem only on a failure, so a problem found earlier by the caller is not wiped by a
// good map. A member that is not a text is skipped and the rest still collected: {"A": "1", "B":
// 2} gives the pair A=1 and a problem about B.
NameValues string_map(const Json* j, std::string& problem, const char* what) {
    NameValues out;
    if (j == nullptr) return out;
    if (!j->is_object()) {
        problem = std::string("\"") + what + "\" must be an object of texts";
        return out;
    }
    for (const auto& [k, v] : j->items()) {
        if (!v.is_string()) {
            problem = std::string("\"") + what + "\" member \"" + k + "\" is not a text";
            continue;
        }
        out.emplace_back(k, v.get<std::string>());
    }
    return out;
}

// Each check overwrites s.problem, so the last one that fails is what the user sees: an entry with
// a bad "args" and neither command nor url is reported for the missing command. The other fields
// are filled in even when there is a problem, so a caller has to test problem before using them.
McpServerConfig parse_server(const std::string& name, const Json& e) {
    McpServerConfig s;
    s.name = name;
    if (!e.is_object()) {
        s.problem = "the entry is not an object";
        return s;
    }
    s.disabled = util::json_bool(e, "disabled").value_or(false);
    s.command = util::json_string(e, "command", "");
    s.url = util::json_string(e, "url", "");
    if (const Json* args = util::json_member(e, "args")) {
        if (!args->is_array()) {
            s.problem = "\"args\" must be a list of texts";
        } else {
            for (const Json& a : *args) {
                if (a.is_string()) {
                    s.args.push_back(a.get<std::string>());
                } else {
                    s.problem = "\"args\" must be a list of texts";
                }
            }
        }
    }
    s.env = string_map(util::json_member(e, "env"), s.problem, "env");
    s.headers = string_map(util::json_member(e, "headers"), s.problem, "headers");
    if (s.command.empty() && s.url.empty()) {
        s.problem = "the entry names neither a \"command\" nor a \"url\"";
    } else if (!s.command.empty() && !s.url.empty()) {
        s.problem = "the entry names both a \"command\" and a \"url\"";
    } else if (!s.url.empty() && !s.url.starts_with("http://") && !s.url.starts_with("https://")) {
        s.problem = "the \"url\" must start with http:// or https://";
    }
    if (name.empty()) s.problem = "a server needs a name";
    return s;
}

// On success the result is an object whose "mcpServers" is an object too, also when the file does
// not exist. edit relies on this to index it without further tests and to add the first server.
util::Result<Json> read_raw(const std::filesystem::path& data_dir) {
    const auto path = data_dir / kMcpConfigFile;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return Json{{"mcpServers", Json::object()}};
    auto j = util::read_json_file(path);
    if (!j) return j.error();
    if (!j->is_object()) return util::Error(std::string(kMcpConfigFile) + " is not a JSON object");
    if (!j->contains("mcpServers")) (*j)["mcpServers"] = Json::object();
    if (!(*j)["mcpServers"].is_object())
        return util::Error("\"mcpServers\" in " + std::string(kMcpConfigFile) +
                           " is not an object");
    return j;
}

// The change gets a reference into the document that is written afterwards. If it returns an
// error, nothing is written and the file stays as it was.
util::Result<void> edit(const std::filesystem::path& data_dir,
                        const std::function<util::Result<void>(Json&)>& change) {
    auto raw = read_raw(data_dir);
    if (!raw) return util::Error("could not read " + std::string(kMcpConfigFile), raw.error());
    if (auto r = change((*raw)["mcpServers"]); !r) return r;
    return util::write_json_file(data_dir / kMcpConfigFile, *raw);
}

}  // namespace

McpConfig parse_mcp_config(const Json& file) {
    McpConfig c;
    c.raw = file;
    const Json* servers = util::json_member(file, "mcpServers");
    // No "mcpServers" member means no servers, not a problem; only a member of the wrong kind is
    // one.
    if (servers == nullptr) return c;
    if (!servers->is_object()) {
        c.problem = "\"mcpServers\" is not an object";
        return c;
    }
    for (const auto& [name, entry] : servers->items())
        c.servers.push_back(parse_server(name, entry));
    return c;
}

McpConfig load_mcp_config(const std::filesystem::path& data_dir) {
    auto raw = read_raw(data_dir);
    if (!raw) {
        McpConfig c;
        c.problem = raw.error().full();
        return c;
    }
    return parse_mcp_config(*raw);
}

util::Result<void> put_mcp_server(const std::filesystem::path& data_dir, const std::string& name,
                                  const Json& entry) {
    if (name.empty()) return util::Error("a server needs a name");
    // The parsed form serves only as a check. What is stored is the entry as given, so members
    // that parse_server does not read are kept.
    McpServerConfig check = parse_server(name, entry);
    if (!check.problem.empty()) return util::Error(check.problem);
    return edit(data_dir, [&](Json& servers) -> util::Result<void> {
        servers[name] = entry;
        return {};
    });
}

util::Result<void> remove_mcp_server(const std::filesystem::path& data_dir,
                                     const std::string& name) {
    return edit(data_dir, [&](Json& servers) -> util::Result<void> {
        if (!servers.contains(name)) return util::Error("no server named \"" + name + "\"");
        servers.erase(name);
        return {};
    });
}

util::Result<void> set_mcp_server_disabled(const std::filesystem::path& data_dir,
                                           const std::string& name, bool disabled) {
    return edit(data_dir, [&](Json& servers) -> util::Result<void> {
        if (!servers.contains(name) || !servers[name].is_object())
            return util::Error("no server named \"" + name + "\"");
        if (disabled) {
            servers[name]["disabled"] = true;
        } else {
            // Turning a server on removes the member instead of writing false, because
            // parse_server takes a missing "disabled" as false.
            servers[name].erase("disabled");
        }
        return {};
    });
}

}  // namespace ruvo::tools::mcp
