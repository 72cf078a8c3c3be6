#pragma once
// The agent worker: one thread that takes jobs from the queue and runs each as a turn —
// build the context, ask the model, run the tools it asks for, feed the results back,
// check the answer, reflect, and record the run.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_deps.hpp"
#include "agent/agent_status.hpp"
#include "agent/job_queue.hpp"
#include "agent/plan.hpp"
#include "llm/model_client.hpp"
#include "logger/run_log.hpp"
#include "memory/memory_store.hpp"
#include "tools/tool_registry.hpp"
#include "util/clock.hpp"
#include "util/events.hpp"

namespace ruvo::agent {

class AgentWorker {
  public:
    AgentWorker(AgentDeps deps, std::shared_ptr<JobQueue> queue);
    ~AgentWorker();
    AgentWorker(const AgentWorker&) = delete;
    AgentWorker& operator=(const AgentWorker&) = delete;

    // Loads the conversation and starts serving the queue on its own thread.
    void start();
    // Closes nothing; ends the thread after the current job.
    void stop();

    // The pieces the thread runs, callable directly from tests.
    void load();
    void handle(const AgentJob& job);
    TurnResult run_turn(std::vector<llm::ChatMessage>& conversation, const std::string& text,
                        bool scheduled, const std::string& taint_source = {});

    std::vector<llm::ChatMessage> conversation() const;
    const std::string& system_prompt() const { return system_prompt_; }

  private:
    AgentDeps deps_;
    std::shared_ptr<JobQueue> queue_;
    std::string system_prompt_;
    util::Json tools_;
    // The turn's surroundings with the extra tools in its registry, once there are any.
    std::optional<AgentDeps> turn_deps_;
    std::uint64_t extra_version_ = 0;
    void take_extra_tools();
    mutable std::mutex conversation_mu_;  // guards reads of the conversation from other threads
    std::vector<llm::ChatMessage> conversation_;
    // Ends a turn in progress when the worker stops. A member of its own rather than the
    // thread's token: the thread runs turns while start() may still be assigning thread_.
    std::stop_source shutdown_;
    std::jthread thread_;
};

}  // namespace ruvo::agent
