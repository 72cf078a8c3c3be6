#pragma once
// What the agent works with, and what a turn hands back.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_status.hpp"
#include "agent/context_fit.hpp"
#include "agent/plan.hpp"
#include "llm/model_client.hpp"
#include "logger/run_log.hpp"
#include "memory/memory_store.hpp"
#include "platform/host.hpp"
#include "tools/files/undo_store.hpp"
#include "tools/tool_registry.hpp"
#include "util/clock.hpp"
#include "util/events.hpp"

namespace ruvo::agent {

struct AgentDeps {
    std::uint32_t max_steps = 60;
    bool allow_shell = true;
    std::filesystem::path data_dir;
    std::string key_page;    // where users get an API key
    std::string key_prefix;  // how such keys start
    platform::Host host;     // the machine the system prompt describes
    // The model service runs on this machine and needs no key: turns run without one.
    bool key_optional = false;

    std::shared_ptr<llm::ModelClient> model;
    std::shared_ptr<AgentStatus> status;
    std::shared_ptr<PlanStore> plan;
    std::shared_ptr<memory::MemoryStore> memory;
    std::shared_ptr<logger::RunStore> runs;
    // Keeps the files a run replaces (null: no way back is kept); `approve` asks when it can't.
    std::shared_ptr<tools::UndoStore> undo;
    tools::ApprovalFn approve;
    std::shared_ptr<util::EventBus> events;
    std::shared_ptr<tools::ToolRegistry> registry;
    // Tools that come and go while the program runs (the user's tool servers), with a number that
    // changes whenever the list does: the number is read at the start of each turn, the tools
    // only when it changed.
    std::function<std::uint64_t()> extra_tools_version;
    std::function<std::pair<std::uint64_t, std::vector<tools::ToolDescriptor>>()> extra_tools;
    // The tool groups, most needed first: when a small window cannot take every tool, the
    // unused groups at the end are left out of the request first.
    std::vector<ToolGroup> tool_groups;
    // Requests are fitted into the model's context window (off only to measure without).
    bool fit_context = true;
    std::shared_ptr<util::Clock> clock;

    // Receives every non-blank final answer (the Telegram bridge sends it to its chat).
    std::function<void(const std::string& answer)> deliver_final;

    std::chrono::milliseconds stream_gap{6};
    std::chrono::milliseconds pause_poll{150};
};

struct TurnResult {
    std::string run_id;
    logger::RunOutcome outcome = logger::RunOutcome::Running;
    std::optional<std::string> final_answer;
};

}  // namespace ruvo::agent
