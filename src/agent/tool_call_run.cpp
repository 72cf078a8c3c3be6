#include "agent/tool_call_run.hpp"

#include <chrono>

#include "agent/phrases.hpp"
#include "tools/dispatch.hpp"
#include "util/app_events.hpp"
#include "util/events.hpp"
#include "util/stop_join.hpp"
#include "util/text.hpp"

namespace ruvo::agent {

using logger::RunOutcome;
using logger::StepKind;

tools::ToolResult run_tool_call(const AgentDeps& deps, const ToolCallJob& job,
                                std::stop_token shutdown) {
    AgentStatus& status = *deps.status;
    // The user's stop, program shutdown and the caller's own cancel all end it.
    const util::StopJoin turn(status.begin_turn(), shutdown);
    const util::StopJoin stop(turn.token(), job.stop);
    util::EventEmitter emit(*deps.events);

    const tools::ToolDescriptor* tool = deps.registry ? deps.registry->find(job.tool) : nullptr;
    logger::RunRecorder rec("from " + job.client + ": " + describe_call(tool, job.tool, job.args),
                            deps.runs, *deps.events, deps.clock);
    status.busy.store(true);
    emit.state(status.state_json());
    emit.action(status_phrase(tool, job.tool, job.args));
    rec.record(StepKind::ToolCall, describe_call(tool, job.tool, job.args), job.tool);

    const tools::ToolContext ctx{.allow_shell = deps.allow_shell, .registry = deps.registry};
    const tools::CallEnv env{.stop = stop.token()};
    const auto t0 = std::chrono::steady_clock::now();
    tools::ToolResult result =
        stop.token().stop_requested()
            ? tools::ToolResult(util::Error(util::ErrorKind::Cancelled, "stopped"))
            : tools::execute_tool(ctx, tool, job.tool, job.args, env);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    const std::string summary = summarize_result(tool, result);
    // An action seen not to take is a failure, as in the agent's own turns.
    const bool ok = result.ok() && !result->did_not_take;
    rec.record(StepKind::ToolResult, summary, job.tool, ok, static_cast<std::uint64_t>(elapsed));
    RunOutcome outcome = ok ? RunOutcome::Ok : RunOutcome::Error;
    if (!result) {
        outcome = result.error().kind == util::ErrorKind::Cancelled ? RunOutcome::Cancelled
                                                                    : RunOutcome::Error;
    }
    rec.finish(outcome, util::truncate_text(result_text(result), 500));
    emit.action("");
    status.busy.store(false);
    emit.state(status.state_json());
    return result;
}

}  // namespace ruvo::agent
