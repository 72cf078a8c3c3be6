#pragma once
// The executor: decides whether a tool call of the model may run and hands it to its handler.

#include <memory>
#include <string>

#include "tools/tool_registry.hpp"

namespace ruvo::tools {

// The shared state as the tools see it, assembled by the agent worker.
struct ToolContext {
    bool allow_shell = true;
    std::shared_ptr<const ToolRegistry> registry;
};

// Runs one tool call. `name` is taken exactly as the model sent it. Refused calls, unknown names
// and anything a handler throws come back as errors; nothing here ends the run.
ToolResult execute_tool(const ToolContext& ctx, const std::string& name, const Json& args,
                        const CallEnv& env);
// The same for a caller that has already looked the name up (`tool` is null for no tool).
ToolResult execute_tool(const ToolContext& ctx, const ToolDescriptor* tool, const std::string& name,
                        const Json& args, const CallEnv& env);

}  // namespace ruvo::tools
