#pragma once
// The tools of the user's tool servers as the model sees them: after the built-in ones, named
// "<server>__<tool>", each asking the user first unless its server marks it read-only.

#include <memory>
#include <string>
#include <vector>

#include "tools/mcp/mcp_servers.hpp"
#include "tools/tool_registry.hpp"

namespace ruvo::tools::mcp {

// Where the first server tool sits in the list offered to the model.
inline constexpr int kFirstServerToolPosition = 100000;
inline constexpr const char* kServerToolDeniedText =
    "The user DENIED this tool call. Do NOT retry it. Choose a clearly safer approach, or ask the "
    "user what they'd prefer.";

// A function name the model services accept ([A-Za-z0-9_-], at most 64 characters), the same
// for the same pair every time.
std::string server_tool_name(const std::string& server, const std::string& tool);

std::vector<ToolDescriptor> server_tool_descriptors(std::shared_ptr<McpServers> servers,
                                                    const std::vector<McpToolEntry>& tools,
                                                    ApprovalFn approve);

}  // namespace ruvo::tools::mcp
