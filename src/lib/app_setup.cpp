#include "agent/tool_set.hpp"
#include "lib/app_state.hpp"
#include "lib/build_config.hpp"
#include "lib/commands.hpp"
#include "lib/local_models.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "telegram/approval_message.hpp"
#include "telegram/telegram_poller.hpp"
#include "tools/mcp/mcp_tools.hpp"
#include "tools/web/web_client.hpp"
#include "tools/web/web_tools.hpp"
#include "util/app_events.hpp"
#include "util/uuid.hpp"

namespace ruvo::lib {

std::shared_ptr<AppState> build_app_state(const Settings& settings, Platform platform,
                                          std::shared_ptr<util::Clock> clock) {
    auto state = std::make_shared<AppState>();
    state->settings = settings;
    state->data_dir = settings.data_dir;
    state->clock = clock;
    state->platform = std::move(platform);
    state->events = std::make_shared<util::EventBus>();
    state->jobs = std::make_shared<agent::JobQueue>();
    state->status = std::make_shared<agent::AgentStatus>();
    state->plan = std::make_shared<agent::PlanStore>();

    state->memory = memory::MemoryStore::load(settings.data_dir / "memory.json", clock);
    state->runs = logger::RunStore::load(settings.data_dir / "logs");
    state->undo = std::make_shared<tools::UndoStore>(settings.data_dir / "undo");
    state->schedules = scheduler::ScheduleStore::load(settings.data_dir / "schedules.json");

    llm::ModelClientConfig mc;
    mc.base_url = settings.base_url;
    mc.models = settings.models;
    mc.vision_models = settings.vision_models;
    mc.api_key = settings.api_key;
    mc.key_host = settings.key_host;
    state->model_client = std::make_shared<llm::ModelClient>(std::move(mc), clock);
    state->model_client->set_default_window(llm::ContextWindow{
        .tokens = settings.context_tokens,
        .source = settings.context_tokens_given ? "RUVO_CONTEXT_TOKENS" : "default"});
    state->status->has_key.store(looks_like_key(settings.api_key));

    state->telegram = telegram::TelegramSettings::load(settings.data_dir / "telegram.json",
                                                       state->platform.secrets);

    state->approvals = std::make_shared<tools::ApprovalBroker>(
        state->events, state->platform.notifier, clock, settings.approvals);
    state->telegram_bridge =
        std::make_shared<telegram::TelegramBridge>(state->telegram, settings.telegram_api_url);
    auto broker = state->approvals;
    broker->set_remote_hook(
        [bridge = state->telegram_bridge](const tools::ApprovalRequest& request) {
            bridge->send_with_markup(telegram::approval_text(request.action, request.reason),
                                     telegram::approval_markup(request.id));
        });
    state->answer_approval = [broker](const std::string& id, bool approved) {
        return broker->answer(id, approved);
    };
    // The model address moved away from where the key was given: the user says once whether
    // the key may go there. With approvals off nobody is asked, so it does not.
    state->model_client->set_key_host_check(
        [broker, events = state->events, status = state->status, data_dir = settings.data_dir,
         ask = settings.approvals](const std::string& host, const std::string& key_host) {
            bool allowed = false;
            if (ask) {
                allowed =
                    broker->request_approval("model_key", "Send your API key to " + host + "?",
                                             "Your API key was saved for " + key_host +
                                                 "; the model address now points to " + host + ".",
                                             tools::CallEnv{.stop = status->turn_token()});
            }
            if (allowed) {
                if (auto saved = save_env_value(data_dir, "RUVO_KEY_HOST", host); !saved)
                    util::log_warn("ruvo_lib", "the key's new host could not be saved",
                                   {{"error", saved.error().full()}});
            } else {
                util::EventEmitter(*events).chat_message(
                    util::new_uuid(), llm::to_string(llm::Role::Assistant),
                    "🔑 I did not send your API key to " + host + ": it was saved for " + key_host +
                        ". Paste the key here again to use it with " + host + ".");
            }
            return allowed;
        });
    state->allow_for_session = [broker](const std::string& id) {
        return broker->allow_for_session(id);
    };

    state->mcp_servers =
        std::make_shared<tools::mcp::McpServers>(settings.data_dir, state->platform.processes);

    auto model = state->model_client;
    state->registry = agent::make_tool_registry(
        {
            .data_dir = settings.data_dir,
            .plan = state->plan,
            .memory = state->memory,
            .schedules = state->schedules,
            .platform = state->platform,
            .clock = clock,
            .approve = broker->approval_fn(),
            .vision = [model](const std::string& q, const std::string& mime,
                              const std::string& b64) { return model->vision(q, mime, b64); },
            .web = settings.web,
        },
        &state->tool_groups);
    return state;
}

void BackgroundTasks::stop() {
    if (state) {
        // A turn in progress ends at once: requests in flight are dropped, tools see the stop;
        // queued messages are not started.
        if (std::size_t dropped = state->jobs->shut_down(); dropped > 0)
            util::log_info("ruvo_lib", "queued messages dropped at shutdown",
                           {{"count", std::to_string(dropped)}});
        state->status->cancel_turn();
        state->model_client->abort_requests();
    }
    if (state && state->telegram_bridge) state->telegram_bridge->shutdown();
    if (state && state->mcp_servers) state->mcp_servers->stop();
    telegram_poller.request_stop();
    scheduler.request_stop();
    local_models.request_stop();
    if (worker) worker->stop();
    if (pet) pet->stop();
    if (telegram_poller.joinable()) telegram_poller.join();
    if (scheduler.joinable()) scheduler.join();
    if (local_models.joinable()) local_models.join();
}

std::unique_ptr<BackgroundTasks> start_background_tasks(std::shared_ptr<AppState> shared) {
    auto tasks = std::make_unique<BackgroundTasks>();
    tasks->state = shared;
    AppState& state = *shared;
    agent::AgentDeps deps;
    deps.max_steps = state.settings.max_steps;
    deps.allow_shell = state.settings.allow_shell;
    deps.data_dir = state.data_dir;
    deps.key_page = RUVO_KEY_PAGE_URL;
    deps.key_prefix = RUVO_KEY_PREFIX;
    deps.host = state.platform.host;
    deps.key_optional = is_local_base_url(state.settings.base_url);
    deps.model = state.model_client;
    deps.status = state.status;
    deps.plan = state.plan;
    deps.memory = state.memory;
    deps.runs = state.runs;
    deps.undo = state.undo;
    deps.approve = state.approvals->approval_fn();
    deps.events = state.events;
    deps.registry = state.registry;
    if (auto servers = state.mcp_servers) {
        servers->start();
        deps.extra_tools_version = [servers] { return servers->tools_version(); };
        deps.extra_tools = [servers, approve = state.approvals->approval_fn()] {
            auto [version, tools] = servers->tools();
            return std::pair{version, tools::mcp::server_tool_descriptors(servers, tools, approve)};
        };
    }
    deps.tool_groups = state.tool_groups;
    deps.fit_context = state.settings.fit_context;
    deps.clock = state.clock;
    if (auto bridge = state.telegram_bridge) {
        deps.deliver_final = [bridge](const std::string& answer) { bridge->send_text(answer); };
    }
    tasks->worker = std::make_unique<agent::AgentWorker>(std::move(deps), state.jobs);
    tasks->worker->start();

    if (wants_local_models(state)) {
        tasks->local_models = std::jthread(
            [shared](std::stop_token stop) { find_local_models(*shared, std::move(stop)); });
    }

    auto jobs = state.jobs;
    if (state.telegram_bridge) {
        telegram::PollerHooks hooks;
        hooks.queue_chat = [jobs](std::string text) {
            return jobs->send(agent::ChatJob{std::move(text)});
        };
        hooks.queue_new_chat = [jobs] { return jobs->send(agent::NewChatJob{}); };
        hooks.answer_approval = state.answer_approval;
        tasks->telegram_poller =
            telegram::start_telegram_poller(std::make_shared<telegram::TelegramPoller>(
                state.telegram_bridge, std::move(hooks), state.clock));
    }

    // Without a window (headless) every tick would end at its first step.
    if (state.platform.shell && state.platform.shell->has_window()) {
        auto status = state.status;
        tasks->pet = std::make_unique<pet::PetEngine>(
            pet::PetEngineDeps{.shell = state.platform.shell,
                               .accessibility = state.platform.accessibility,
                               .events = state.events,
                               .clock = state.clock,
                               .chat_open = state.chat_open,
                               .busy = [status] { return status->busy.load(); }});
        tasks->pet->start();
    }

    if (state.schedules) {
        tasks->scheduler = scheduler::start_scheduler(
            state.schedules, state.clock, state.platform.notifier,
            [jobs](std::string prompt, std::string taint_source) {
                return jobs->send(agent::ScheduledJob{std::move(prompt), std::move(taint_source)});
            });
    }
    return tasks;
}

}  // namespace ruvo::lib
