#pragma once
// The one shared object every command and background task reaches. Each member is
// shareable on its own so that a task can hold just what it needs.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/agent_status.hpp"
#include "agent/context_fit.hpp"
#include "agent/job_queue.hpp"
#include "agent/plan.hpp"
#include "agent/worker.hpp"
#include "lib/settings.hpp"
#include "llm/model_client.hpp"
#include "logger/run_log.hpp"
#include "memory/memory_store.hpp"
#include "pet/motion_engine.hpp"
#include "platform/services.hpp"
#include "scheduler/schedule_store.hpp"
#include "telegram/telegram_bridge.hpp"
#include "telegram/tg_config.hpp"
#include "tools/approvals.hpp"
#include "tools/files/undo_store.hpp"
#include "tools/mcp/mcp_servers.hpp"
#include "tools/tool_registry.hpp"
#include "util/clock.hpp"
#include "util/events.hpp"

namespace ruvo::lib {

// The desktop facilities the program runs with (real ones, headless ones, or test doubles).
using Platform = platform::Services;

struct AppState {
    Settings settings;  // as read at start; the key inside is never shown
    std::filesystem::path data_dir;
    std::shared_ptr<util::Clock> clock;
    std::shared_ptr<util::EventBus> events;
    std::shared_ptr<agent::JobQueue> jobs;
    std::shared_ptr<agent::AgentStatus> status;  // cancel, paused, busy, model, history, has_key
    std::shared_ptr<agent::PlanStore> plan;
    std::shared_ptr<memory::MemoryStore> memory;
    std::shared_ptr<logger::RunStore> runs;
    std::shared_ptr<tools::UndoStore> undo;  // the old versions of files runs replaced
    std::shared_ptr<llm::ModelClient> model_client;
    std::shared_ptr<tools::ToolRegistry> registry;
    std::vector<agent::ToolGroup> tool_groups;  // most needed first
    std::shared_ptr<telegram::TelegramSettings> telegram;
    std::shared_ptr<telegram::TelegramBridge> telegram_bridge;  // talks to the bound chat
    std::shared_ptr<scheduler::ScheduleStore> schedules;  // shared by the tools and the scheduler
    std::shared_ptr<tools::ApprovalBroker> approvals;
    // The user's tool servers (mcp.json); their tools join the catalogue while they run.
    std::shared_ptr<tools::mcp::McpServers> mcp_servers;
    // Delivers the user's answer to a waiting approval; false when nobody waits for the id.
    std::function<bool(const std::string& id, bool approved)> answer_approval;
    // Allows it and the same exact action for the rest of the session.
    std::function<bool(const std::string& id)> allow_for_session;

    std::shared_ptr<std::mutex> corner_mu = std::make_shared<std::mutex>();
    int corner = 3;
    std::shared_ptr<std::atomic<bool>> chat_open = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> hidden = std::make_shared<std::atomic<bool>>(false);
    // Ctrl+Shift+H is registered; without it, a second start of the program shows the pet.
    std::shared_ptr<std::atomic<bool>> hide_shortcut = std::make_shared<std::atomic<bool>>(false);

    Platform platform;
};

// The set-up step: stores loaded, model client built, tools registered. Starts nothing.
std::shared_ptr<AppState> build_app_state(const Settings& settings, Platform platform,
                                          std::shared_ptr<util::Clock> clock);

// The long-lived tasks, in start order; destroying it stops and joins them.
struct BackgroundTasks {
    std::shared_ptr<AppState> state;
    std::unique_ptr<agent::AgentWorker> worker;
    std::jthread telegram_poller;
    std::unique_ptr<pet::PetEngine> pet;  // motion engine and focus watcher
    std::jthread scheduler;
    std::jthread local_models;  // the start-up search for a model server on this machine

    void stop();
    ~BackgroundTasks() { stop(); }
};

std::unique_ptr<BackgroundTasks> start_background_tasks(std::shared_ptr<AppState> state);

}  // namespace ruvo::lib
