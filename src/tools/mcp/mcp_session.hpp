#pragma once
// The client's half of a conversation with one tool server: the opening handshake with its
// protocol version, the server's tools, and calls to them.

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "tools/mcp/json_rpc.hpp"

namespace ruvo::tools::mcp {

// The protocol revisions spoken, newest first: the first is offered, any of them is accepted.
inline constexpr const char* kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                    "2024-11-05", "2024-10-07"};
bool is_known_protocol_version(std::string_view version);

struct McpTool {
    std::string name;
    std::string description;
    Json input_schema = Json::object();
    bool read_only = false;   // annotations.readOnlyHint
    bool destructive = true;  // annotations.destructiveHint (the protocol's default)
    bool open_world = true;   // annotations.openWorldHint
};

// What a tool call gave back, as the model reads it.
struct McpCallResult {
    std::string text;
    bool is_error = false;
};

// The text of a tools/call result: text parts in order, other parts named by kind.
McpCallResult call_result_text(const Json& result);
// The tools of a tools/list answer; entries without a usable name are left out.
std::vector<McpTool> parse_tools(const Json& result);

class McpSession {
  public:
    explicit McpSession(JsonRpcPeer& peer);

    // initialize, then notifications/initialized. Fails when the server answers with a revision
    // this client does not speak.
    util::Result<void> initialize(std::chrono::milliseconds limit, std::stop_token stop = {});
    util::Result<std::vector<McpTool>> list_tools(std::chrono::milliseconds limit,
                                                  std::stop_token stop = {});
    util::Result<McpCallResult> call_tool(const std::string& name, const Json& arguments,
                                          std::chrono::milliseconds limit, std::stop_token stop);

    const std::string& protocol_version() const { return protocol_version_; }
    const std::string& server_name() const { return server_name_; }
    bool offers_tools() const { return offers_tools_; }

  private:
    JsonRpcPeer& peer_;
    std::string protocol_version_;
    std::string server_name_;
    bool offers_tools_ = false;
};

}  // namespace ruvo::tools::mcp
