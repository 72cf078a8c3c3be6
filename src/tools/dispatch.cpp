#include "tools/dispatch.hpp"

#include <exception>
#include <filesystem>

#include "tools/taint.hpp"

namespace ruvo::tools {
namespace {

std::string denied_action(const std::string& reason) {
    return "The user DENIED this action (" + reason +
           "). Do NOT retry it. Choose a clearly safer approach, or ask the user what they'd "
           "prefer.";
}

// The question the tainted-turn rules put to the user before this call, if any:
// (action shown, reason).
std::optional<std::pair<std::string, std::string>> taint_question(const ToolDescriptor& tool,
                                                                  const Json& args,
                                                                  const TurnTaint& taint) {
    if (!tool.effect) return std::nullopt;
    const auto effect = tool.effect(args);
    if (!effect) return std::nullopt;
    const bool tainted = taint.tainted();
    switch (effect->kind) {
        case CallEffect::Kind::Writes: {
            const std::filesystem::path path(effect->target);
            const std::string action = tool.name + " " + effect->target;
            if (is_startup_file(path, taint.home())) {
                return std::make_pair(action, tainted ? taint.reason(kStartupFileReason)
                                                      : std::string(kStartupFileReason));
            }
            if (tainted && !taint.user_named(path))
                return std::make_pair(action, taint.reason("writes a file the user did not name"));
            return std::nullopt;
        }
        case CallEffect::Kind::Keeps:
            if (!tainted) return std::nullopt;
            return std::make_pair(effect->target, taint.reason(effect->what));
        case CallEffect::Kind::Sends:
            if (!tainted || !taint.carries_read_data(effect->target)) return std::nullopt;
            return std::make_pair(effect->target,
                                  taint.reason("sends data read in this task to the web"));
    }
    return std::nullopt;
}

// What a successful call let into the turn.
void note_taint(const ToolDescriptor& tool, const Json& args, const CallEnv& env,
                const ToolResult& result) {
    TurnTaint& taint = *env.taint;
    if (tool.effect) {
        if (auto effect = tool.effect(args); effect && effect->kind == CallEffect::Kind::Writes)
            taint.wrote(effect->target);
    }
    if (tool.reads_local) taint.saw(result->text);
    if (tool.outside_source) {
        if (auto source = tool.outside_source(args, env)) taint.mark(*source);
    }
}

}  // namespace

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
        if (env.taint != nullptr) {
            if (auto question = taint_question(*tool, args, *env.taint)) {
                const ApprovalFn& approve = ctx.registry ? ctx.registry->approval() : ApprovalFn();
                const bool allowed =
                    approve && approve(name, question->first, question->second, env);
                if (!allowed) {
                    std::string refusal = denied_action(question->second);
                    return ToolOutput(refusal, std::nullopt, refusal);
                }
            }
        }
        ToolResult result = tool->handler(args, env);
        if (env.taint != nullptr && result.ok()) note_taint(*tool, args, env, result);
        return result;
    } catch (const std::exception& e) {
        return util::Error(e.what());
    } catch (...) {
        return util::Error("tool failed");
    }
}

}  // namespace ruvo::tools
