#pragma once
// The program's tools: every group registered into one registry. This is the one place that
// lists the groups; the catalogue offered to the model, the dispatcher and the progress texts
// are all read off the registry it returns.

#include <filesystem>
#include <memory>
#include <vector>

#include "agent/context_fit.hpp"
#include "agent/plan.hpp"
#include "memory/memory_store.hpp"
#include "platform/services.hpp"
#include "scheduler/schedule_store.hpp"
#include "tools/desktop/screen_tools.hpp"
#include "tools/tool_registry.hpp"
#include "tools/web/web_client.hpp"
#include "util/clock.hpp"

namespace ruvo::agent {

// What the tools work with. Missing services only matter when a tool that needs one runs:
// a registry built from empty deps still describes every tool.
struct ToolSetDeps {
    std::filesystem::path data_dir;
    std::shared_ptr<PlanStore> plan;
    std::shared_ptr<memory::MemoryStore> memory;
    std::shared_ptr<scheduler::ScheduleStore> schedules;
    platform::Services platform;
    std::shared_ptr<util::Clock> clock;
    tools::ApprovalFn approve;
    tools::VisionFn vision;
    tools::WebSettings web;
};

// `groups`, when given, receives the groups most needed first (the order in which a small
// context window keeps them).
std::shared_ptr<tools::ToolRegistry> make_tool_registry(ToolSetDeps deps,
                                                        std::vector<ToolGroup>* groups = nullptr);

}  // namespace ruvo::agent
