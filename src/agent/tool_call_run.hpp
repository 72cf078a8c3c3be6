#pragma once
// A tool called from outside (another agent, through RUVO's tool server), run the way the
// agent runs its own calls: the cat shows it is working, the call asks where it must, and the
// Activity view gets a run "from <client>" with the call and its result.

#include <stop_token>

#include "agent/agent_deps.hpp"
#include "agent/job_queue.hpp"

namespace ruvo::agent {

tools::ToolResult run_tool_call(const AgentDeps& deps, const ToolCallJob& job,
                                std::stop_token shutdown);

}  // namespace ruvo::agent
