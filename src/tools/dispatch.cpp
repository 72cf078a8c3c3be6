#include "tools/dispatch.hpp"

#include <exception>

namespace ruvo::tools {

ToolResult execute_tool(const ToolContext& ctx, const std::string& name, const Json& args,
                        const CallEnv& env) {
    return execute_tool(ctx, ctx.registry ? ctx.registry->find(name) : nullptr, name, args, env);
}

ToolResult execute_tool(const ToolContext& ctx, const ToolDescriptor* tool, const std::string& name,
                        const Json& args, const CallEnv& env) {
    // The gate comes first so that a refused tool reads no argument and touches nothing.
    if (!ctx.allow_shell && tool != nullptr && tool->needs_shell) {
        return util::Error("Tool '" + name + "' is disabled (RUVO_ALLOW_SHELL is off).");
    }
    if (tool == nullptr) {
        return util::Error("unknown tool: " + name +
                           ". It does NOT exist — only call tools from your tool list. For "
                           "searching files use find_files; for reading use read_file; for "
                           "anything else use run_powershell.");
    }
    if (!tool->handler) return util::Error("tool not available yet: " + name);
    // A throwing tool must not take the agent turn down with it.
    try {
        return tool->handler(args, env);
    } catch (const std::exception& e) {
        return util::Error(e.what());
    } catch (...) {
        return util::Error("tool failed");
    }
}

}  // namespace ruvo::tools
