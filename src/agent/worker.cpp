#include "agent/worker.hpp"

#include "agent/conversation.hpp"
#include "agent/prompt.hpp"
#include "agent/tool_call_run.hpp"
#include "agent/turn.hpp"
#include "util/stop_join.hpp"

namespace ruvo::agent {
namespace {

using llm::ChatMessage;

}  // namespace

AgentWorker::AgentWorker(AgentDeps deps, std::shared_ptr<JobQueue> queue)
    : deps_(std::move(deps)), queue_(std::move(queue)) {
    system_prompt_ = agent::system_prompt(deps_.allow_shell, deps_.host);
    tools_ = deps_.registry ? deps_.registry->catalogue() : util::Json::array();
}

// The built-in tools plus the current extra ones; rebuilt only when the extra ones changed.
void AgentWorker::take_extra_tools() {
    if (!deps_.extra_tools || !deps_.registry) return;
    if (turn_deps_ && deps_.extra_tools_version && deps_.extra_tools_version() == extra_version_)
        return;
    auto [version, extra] = deps_.extra_tools();
    auto registry = std::make_shared<tools::ToolRegistry>(*deps_.registry);
    for (auto& d : extra) {
        if (registry->find(d.name) == nullptr) registry->add(std::move(d));
    }
    turn_deps_ = deps_;
    turn_deps_->registry = registry;
    tools_ = registry->catalogue();
    extra_version_ = version;
}

AgentWorker::~AgentWorker() {
    stop();
}

void AgentWorker::load() {
    auto conv = load_conversation(deps_.data_dir, system_prompt_, deps_.status->history);
    std::lock_guard lock(conversation_mu_);
    conversation_ = std::move(conv);
}

// load() comes first so the thread cannot take a job before the conversation is in place.
void AgentWorker::start() {
    load();
    thread_ = std::jthread([this](std::stop_token stop) {
        while (auto job = queue_->receive(stop)) {
            handle(*job);
        }
    });
}

// After the join the thread is no longer joinable, so a second call, such as the destructor's,
// does nothing.
void AgentWorker::stop() {
    if (thread_.joinable()) {
        shutdown_.request_stop();
        thread_.request_stop();
        thread_.join();
    }
}

std::vector<llm::ChatMessage> AgentWorker::conversation() const {
    std::lock_guard lock(conversation_mu_);
    return conversation_;
}

void AgentWorker::handle(const AgentJob& job) {
    if (const auto* chat = std::get_if<ChatJob>(&job)) {
        std::vector<ChatMessage> conv = conversation();
        run_turn(conv, chat->text, false);
        cut_after_turn(conv);
        save_conversation(deps_.data_dir, conv);
        std::lock_guard lock(conversation_mu_);
        conversation_ = std::move(conv);
    } else if (const auto* call = std::get_if<ToolCallJob>(&job)) {
        call->reply->set_value(run_tool_call(deps_, *call, shutdown_.get_token()));
    } else if (const auto* sched = std::get_if<ScheduledJob>(&job)) {
        // A throwaway context: scheduled runs never see or change the chat.
        std::vector<ChatMessage> scratch = {ChatMessage::system(system_prompt_)};
        run_turn(scratch, sched->prompt, true, sched->taint_source);
    } else {
        std::vector<ChatMessage> conv = conversation();
        new_chat(deps_.data_dir, conv, deps_.status->history, *deps_.clock);
        std::lock_guard lock(conversation_mu_);
        conversation_ = std::move(conv);
    }
}

TurnResult AgentWorker::run_turn(std::vector<ChatMessage>& conv, const std::string& text,
                                 bool scheduled, const std::string& taint_source) {
    AgentStatus& status = *deps_.status;
    // A task waits while the agent is paused. A stop pressed meanwhile only ends the wait.
    {
        const util::StopJoin before(status.turn_token(), shutdown_.get_token());
        while (status.paused.load() && !before.token().stop_requested()) {
            deps_.clock->sleep_for(deps_.pause_poll, before.token());
        }
    }
    const util::StopJoin stop(status.begin_turn(), shutdown_.get_token());
    take_extra_tools();
    return Turn(turn_deps_ ? *turn_deps_ : deps_, tools_, conv, text, scheduled, stop.token(),
                taint_source)
        .run();
}

}  // namespace ruvo::agent
