#pragma once
// The tool servers the user set up, kept in "mcp.json" in the data folder in the form other
// agents' clients use:
//   {"mcpServers": {"files": {"command": "npx", "args": [...], "env": {...}},
//                   "remote": {"url": "https://…/mcp", "headers": {...}}}}
// An entry may carry "disabled": true. Members RUVO does not know are kept when it saves.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "util/json_io.hpp"
#include "util/result.hpp"

namespace ruvo::tools::mcp {

using util::Json;
using NameValues = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kMcpConfigFile = "mcp.json";

struct McpServerConfig {
    std::string name;
    std::string command;  // a program started with `args` (stdio), or
    std::vector<std::string> args;
    NameValues env;
    std::string url;  // a server reached over HTTP
    NameValues headers;
    bool disabled = false;
    std::string problem;  // why the entry cannot be used; empty when it can
};

struct McpConfig {
    std::vector<McpServerConfig> servers;  // in the file's order
    std::string problem;                   // the file could not be read or understood
    Json raw = Json::object();             // the file as read, for saving it back
};

McpConfig parse_mcp_config(const Json& file);
// A missing file is an empty configuration.
McpConfig load_mcp_config(const std::filesystem::path& data_dir);

// Adds or replaces one server (given as its JSON entry), removes one, or turns one on or off, in
// the file itself; other members stay as they are. The file is written whole.
util::Result<void> put_mcp_server(const std::filesystem::path& data_dir, const std::string& name,
                                  const Json& entry);
util::Result<void> remove_mcp_server(const std::filesystem::path& data_dir,
                                     const std::string& name);
util::Result<void> set_mcp_server_disabled(const std::filesystem::path& data_dir,
                                           const std::string& name, bool disabled);

}  // namespace ruvo::tools::mcp
