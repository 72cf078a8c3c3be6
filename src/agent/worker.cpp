#include "agent/worker.hpp"

#include "agent/completion_check.hpp"
#include "agent/conversation.hpp"
#include "agent/phrases.hpp"
#include "agent/prompt.hpp"
#include "agent/reflection.hpp"
#include "tools/catalogue.hpp"
#include "tools/dispatch.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time_format.hpp"
#include "util/uuid.hpp"

namespace ruvo::agent {
namespace {

using llm::ChatMessage;
using logger::RunOutcome;
using logger::StepKind;

constexpr const char* kTarget = "ruvo_agent";

constexpr const char* kInvalidArguments =
    "ERROR: your tool-call arguments were NOT valid JSON — almost certainly TRUNCATED because the call "
    "was too long. Do NOT retry the same call. Make the arguments substantially shorter (fewer rows, "
    "shorter text) or split the work into several smaller tool calls.";

constexpr const char* kNudge =
    "Several tool calls just failed in a row. Stop repeating the same approach - step back, reconsider, "
    "and either try a clearly different strategy or ask the user for help.";

constexpr const char* kCeiling =
    "You have reached the maximum number of steps for this task. Do NOT call any more tools. Give the "
    "user your best final answer NOW: what you accomplished (with any file paths/results) and clearly note "
    "anything still incomplete.";

constexpr const char* kScheduledPrefix =
    "[Scheduled task firing automatically — do it now, then briefly report what you did] ";

constexpr int kMaxSendBacks = 2;

// What a pass of the step loop ended with.
enum class PassEnd { AfterLoop, TurnEnd };

}  // namespace

AgentWorker::AgentWorker(AgentDeps deps, std::shared_ptr<JobQueue> queue)
    : deps_(std::move(deps)), queue_(std::move(queue)) {
    system_prompt_ = agent::system_prompt(deps_.allow_shell);
    tools_ = tools::tool_catalogue();
}

AgentWorker::~AgentWorker() { stop(); }

void AgentWorker::load() {
    auto conv = load_conversation(deps_.data_dir, system_prompt_, deps_.status->history);
    std::lock_guard lock(conversation_mu_);
    conversation_ = std::move(conv);
}

void AgentWorker::start() {
    load();
    thread_ = std::jthread([this](std::stop_token stop) {
        while (auto job = queue_->receive(stop)) {
            handle(*job);
        }
    });
}

void AgentWorker::stop() {
    if (thread_.joinable()) {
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
    } else if (const auto* sched = std::get_if<ScheduledJob>(&job)) {
        // A throwaway context: scheduled runs never see or change the chat.
        std::vector<ChatMessage> scratch = {ChatMessage::system(system_prompt_)};
        run_turn(scratch, sched->prompt, true);
    } else {
        std::vector<ChatMessage> conv = conversation();
        new_chat(deps_.data_dir, conv, deps_.status->history, *deps_.clock);
        std::lock_guard lock(conversation_mu_);
        conversation_ = std::move(conv);
    }
}

void AgentWorker::emit_state() { deps_.events->emit("ruvo://state", deps_.status->state_json()); }

void AgentWorker::wait_while_paused() {
    while (deps_.status->paused.load() && !deps_.status->cancel.load()) {
        deps_.clock->sleep_for(deps_.pause_poll, thread_.get_stop_token());
        if (thread_.get_stop_token().stop_requested()) return;
    }
}

void AgentWorker::stream(const std::string& text) {
    const std::string id = util::new_uuid();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t space = text.find(' ', start);
        std::size_t end = space == std::string::npos ? text.size() : space + 1;
        util::Json ev = util::Json::object();
        ev["id"] = id;
        ev["role"] = llm::to_string(llm::Role::Assistant);
        ev["delta"] = text.substr(start, end - start);
        deps_.events->emit("ruvo://chat", std::move(ev));
        deps_.clock->sleep_for(deps_.stream_gap);
        start = end;
    }
    util::Json done = util::Json::object();
    done["id"] = id;
    done["role"] = llm::to_string(llm::Role::Assistant);
    done["done"] = true;
    deps_.events->emit("ruvo://chat", std::move(done));
}

TurnResult AgentWorker::run_turn(std::vector<ChatMessage>& conv, const std::string& text, bool scheduled) {
    AgentStatus& status = *deps_.status;

    // Turn start.
    wait_while_paused();
    status.history.append(llm::Role::User, scheduled ? "⏰ " + text : text);
    status.cancel.store(false);
    status.busy.store(true);
    emit_state();
    deps_.plan->clear();
    status.scheduled_run.store(scheduled);
    const std::string goal = scheduled ? "[scheduled] " + text : text;

    logger::RunRecorder rec(goal, deps_.runs, *deps_.events, deps_.clock);

    auto recalled = deps_.memory->search(text, 5);
    if (!recalled.empty()) {
        const std::string msg =
            "Relevant things you remember from past sessions:\n" + memory::format_memory_lines(recalled);
        conv.push_back(ChatMessage::system(msg));
        rec.record(StepKind::Memory, "recalled relevant memory:\n" + msg);
    }
    conv.push_back(ChatMessage::system(
        "Current local date/time is " + util::format_local_time(deps_.clock->now_ms()) +
        ". Use THIS date for anything time-relative — 'today', dated filenames, 'latest'/'this year', etc. "
        "Do not guess the year."));
    conv.push_back(ChatMessage::user(scheduled ? kScheduledPrefix + text : text));

    RunOutcome outcome = RunOutcome::Running;
    std::optional<std::string> final_answer;

    tools::ToolContext ctx{.allow_shell = deps_.allow_shell, .data_dir = deps_.data_dir, .registry = deps_.registry};
    tools::CallEnv env{.stop = thread_.get_stop_token(), .cancel = &status.cancel, .scheduled_run = scheduled};

    auto cancelled = [&](const std::string& reply) {
        stream(reply);
        rec.record(StepKind::Final, "cancelled by user");
        outcome = RunOutcome::Cancelled;
        final_answer.reset();
        return PassEnd::TurnEnd;
    };

    // One pass of the step loop; sets outcome and final answer.
    auto run_pass = [&]() -> PassEnd {
        std::uint32_t steps = 0;
        int failures = 0;
        bool plan_stop_used = false;
        for (;;) {
            if (steps >= deps_.max_steps) break;  // the step ceiling
            ++steps;

            wait_while_paused();
            if (status.cancel.load()) return cancelled("(stopped) Okay, I'll pause that. 🐾");

            trim_for_turn(conv);
            auto reply = deps_.model->chat(conv, tools_);
            if (!reply) {
                util::log_error(kTarget, "agent turn failed", {{"error", reply.error().message}});
                stream("Oof, I ran into a problem: " + reply.error().message);
                rec.record(StepKind::Error, reply.error().message, std::nullopt, false);
                outcome = RunOutcome::Error;
                return PassEnd::TurnEnd;
            }
            rec.set_model(reply->model);
            status.set_model(reply->model);
            emit_state();

            if (!reply->tool_calls.empty()) {
                conv.push_back(ChatMessage::assistant(reply->content, reply->tool_calls));
                for (const auto& call : reply->tool_calls) {
                    wait_while_paused();
                    if (status.cancel.load()) return cancelled("(stopped) 🐾");
                    const std::string& name = call.function.name;

                    util::Json args = util::Json::parse(call.function.arguments, nullptr, false);
                    if (args.is_discarded()) {
                        rec.record(StepKind::ToolResult, kInvalidArguments, name, false);
                        conv.push_back(ChatMessage::tool(kInvalidArguments, call.id, name));
                        ++failures;
                        continue;
                    }

                    deps_.events->emit("ruvo://action", {{"text", status_phrase(name, args)}});
                    rec.record(StepKind::ToolCall, describe_call(name, args), name);

                    const auto t0 = std::chrono::steady_clock::now();
                    auto result = tools::execute_tool(ctx, name, args, env);
                    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - t0)
                                             .count();
                    const bool ok = result.ok();
                    const std::string result_text = ok ? *result : "Error: " + result.error().message;
                    const std::string summary = summarize_result(name, ok, result_text);
                    rec.record(StepKind::ToolResult, summary, name, ok, static_cast<std::uint64_t>(elapsed));
                    if (ok && (name == "set_plan" || name == "check_step")) rec.record(StepKind::Plan, result_text);

                    util::Json line = util::Json::object();
                    line["id"] = util::new_uuid();
                    line["role"] = llm::to_string(llm::Role::Tool);
                    line["content"] = util::take_chars(summary, 160);
                    line["done"] = true;
                    deps_.events->emit("ruvo://chat", std::move(line));

                    conv.push_back(ChatMessage::tool(result_text, call.id, name));
                    failures = ok ? 0 : failures + 1;
                }
                if (failures >= 3) {
                    conv.push_back(ChatMessage::system(kNudge));
                    rec.record(StepKind::Reflection, "3 tool failures in a row - nudging a re-plan");
                    failures = 0;
                }
                continue;
            }

            // A draft final answer.
            const std::string draft = reply->content.value_or("...");
            if (!plan_stop_used) {
                auto open = deps_.plan->unfinished();
                if (!open.empty()) {
                    plan_stop_used = true;
                    rec.record(StepKind::Reflection, "final answer with " + std::to_string(open.size()) +
                                                         " unchecked plan step(s) — reconciling");
                    conv.push_back(ChatMessage::assistant(draft));
                    std::string lines;
                    for (const auto& l : open) {
                        if (!lines.empty()) lines += '\n';
                        lines += l;
                    }
                    conv.push_back(ChatMessage::system(
                        "STOP — your plan still has unfinished steps:\n" + lines +
                        "\nFor each: if you actually completed it, mark it NOW with check_step (status done); if "
                        "it no longer applies, mark it skipped; if it's genuinely not done, DO it now. Then give "
                        "your final answer."));
                    continue;
                }
            }
            rec.record(StepKind::Final, util::truncate_text(draft, 500));
            conv.push_back(ChatMessage::assistant(draft));
            outcome = RunOutcome::Ok;
            final_answer = draft;
            return PassEnd::AfterLoop;
        }

        // Step ceiling: one last call without tools.
        rec.record(StepKind::Reflection, "hit step ceiling — finalizing");
        conv.push_back(ChatMessage::system(kCeiling));
        auto reply = deps_.model->chat(conv, util::Json::array());
        if (reply) {
            const std::string answer = reply->content.value_or("I've completed what I could on this task.");
            rec.record(StepKind::Final, util::truncate_text(answer, 500));
            conv.push_back(ChatMessage::assistant(answer));
            outcome = RunOutcome::Ok;
            final_answer = answer;
            return PassEnd::AfterLoop;
        }
        const std::string answer =
            "I did a lot of work on this, but couldn't wrap up cleanly: " + reply.error().message;
        stream(answer);
        rec.record(StepKind::Final, answer);
        outcome = RunOutcome::StepLimit;
        final_answer = answer;
        return PassEnd::TurnEnd;
    };

    if (!status.has_key.load()) {
        const std::string reply = "I don't have an API key yet 🔑 — grab a FREE one at " + deps_.key_page +
                                  ", then just paste it to me here (it starts with `" + deps_.key_prefix +
                                  "`) and I'll save it. 🐾";
        stream(reply);
        rec.record(StepKind::Final, reply);
        outcome = RunOutcome::Error;
    } else {
        int sent_back = 0;
        for (;;) {
            if (run_pass() == PassEnd::TurnEnd) break;
            // After the loop: outcome "ok" with a draft answer.
            const std::string answer = *final_answer;
            const auto steps = rec.log().steps;
            if (!status.cancel.load() && sent_back < kMaxSendBacks &&
                (has_tool_call(steps) || claims_action(answer))) {
                auto reason = check_completion(*deps_.model, text, answer, steps,
                                               deps_.plan->steps().empty() ? "" : deps_.plan->render());
                if (reason) {
                    ++sent_back;
                    rec.record(StepKind::Verification, "verify: not done yet — " + *reason);
                    deps_.events->emit("ruvo://action", {{"text", "double-checking & finishing…"}});
                    conv.push_back(ChatMessage::system(
                        "Automated verification found the task is NOT fully complete yet: " + *reason +
                        "\nContinue now and ACTUALLY finish it using your tools (don't just describe it). Only "
                        "stop once it is truly done.\nIMPORTANT: the user has NOT seen your previous draft "
                        "answer — when you finish, give one COMPLETE, self-contained final answer."));
                    final_answer.reset();
                    continue;
                }
            }
            stream(answer);
            break;
        }
    }

    // Turn end.
    if (final_answer && !util::trim(*final_answer).empty()) {
        status.history.append(llm::Role::Assistant, *final_answer);
        if (deps_.deliver_final) deps_.deliver_final(*final_answer);
    }
    if (status.has_key.load() && should_reflect(rec.log().steps)) {
        ReflectionHooks hooks;
        hooks.record_step = [&rec](StepKind kind, const std::string& t) { rec.record(kind, t); };
        hooks.remember = [this](const Lesson& l) {
            deps_.memory->add(l.kind, l.title, l.content, l.tags, l.importance);
            return true;
        };
        run_reflection(*deps_.model, text, conv, rec.log().steps, hooks);
    }
    TurnResult result{rec.log().id, outcome, final_answer};
    rec.finish(outcome, final_answer);
    deps_.events->emit("ruvo://action", {{"text", ""}});
    status.busy.store(false);
    emit_state();
    return result;
}

}  // namespace ruvo::agent
