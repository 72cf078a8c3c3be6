#include "agent/turn.hpp"

#include <chrono>

#include "agent/completion_check.hpp"
#include "agent/conversation.hpp"
#include "agent/phrases.hpp"
#include "agent/prompt.hpp"
#include "agent/reflection.hpp"
#include "util/app_events.hpp"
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
    "ERROR: your tool-call arguments were NOT valid JSON — almost certainly TRUNCATED because the "
    "call "
    "was too long. Do NOT retry the same call. Make the arguments substantially shorter (fewer "
    "rows, "
    "shorter text) or split the work into several smaller tool calls.";

constexpr const char* kNudge =
    "Several tool calls just failed in a row. Stop repeating the same approach - step back, "
    "reconsider, "
    "and either try a clearly different strategy or ask the user for help.";

constexpr const char* kCeiling =
    "You have reached the maximum number of steps for this task. Do NOT call any more tools. Give "
    "the "
    "user your best final answer NOW: what you accomplished (with any file paths/results) and "
    "clearly note "
    "anything still incomplete.";

constexpr const char* kScheduledPrefix =
    "[Scheduled task firing automatically — do it now, then briefly report what you did] ";

// Two send-backs allow three passes at most, and each pass has its own max_steps. With max_steps
// at 10 that is up to 30 loop requests, plus one request without tools for each pass that hits the
// ceiling.
constexpr int kMaxSendBacks = 2;
// Compared once a reply's whole batch of calls is done: fail, fail, fail, ok ends with a count of
// 0 and brings no nudge, while ok, fail, fail, fail ends with 3 and does.
constexpr int kFailuresBeforeNudge = 3;

}  // namespace

Turn::Turn(const AgentDeps& deps, const util::Json& catalogue, std::vector<ChatMessage>& conv,
           std::string text, bool scheduled, std::stop_token stop, std::string taint_source)
    : deps_(deps),
      catalogue_(catalogue),
      conv_(conv),
      text_(std::move(text)),
      scheduled_(scheduled),
      stop_(std::move(stop)),
      rec_(scheduled_ ? "[scheduled] " + text_ : text_, deps_.runs, *deps_.events, deps_.clock),
      taint_(text_, deps_.host.home, deps_.host.downloads, std::move(taint_source)),
      ctx_{.allow_shell = deps_.allow_shell, .registry = deps_.registry},
      env_{.stop = stop_, .scheduled_run = scheduled_, .taint = &taint_} {
    if (deps_.undo) {
        undo_.emplace(deps_.undo, rec_.log().id, deps_.approve);
        env_.undo = &*undo_;
    }
}

TurnResult Turn::run() {
    start();
    if (can_ask_model()) {
        run_passes();
    } else {
        answer_without_key();
    }
    TurnResult result{rec_.log().id, outcome_, final_answer_};
    end();
    return result;
}

// The user's line in the history, the busy state, a fresh plan, and the context the model
// needs: what it remembers about the task and today's date.
void Turn::start() {
    AgentStatus& status = *deps_.status;
    status.history.append(llm::Role::User, scheduled_ ? "⏰ " + text_ : text_);
    status.busy.store(true);
    emit_state();
    deps_.plan->clear();

    const RecalledMessages recalled = recalled_messages(deps_.memory->search(text_, 5));
    if (!recalled.system.empty()) {
        conv_.push_back(ChatMessage::system(recalled.system));
        rec_.record(StepKind::Memory, "recalled relevant memory:\n" + recalled.system);
    }
    if (!recalled.notes.empty()) {
        conv_.push_back(ChatMessage::assistant(recalled.notes));
        rec_.record(StepKind::Memory, "recalled marked notes:\n" + recalled.notes);
    }
    conv_.push_back(ChatMessage::system("Current local date/time is " +
                                        util::format_local_time(deps_.clock->now_ms()) +
                                        ". Use THIS date for anything time-relative — 'today', "
                                        "dated filenames, 'latest'/'this year', etc. "
                                        "Do not guess the year."));
    conv_.push_back(ChatMessage::user(scheduled_ ? kScheduledPrefix + text_ : text_));
}

// A key is set, or the service runs on this machine (configured so, or found at run time).
bool Turn::can_ask_model() const {
    return deps_.status->has_key.load() || deps_.key_optional ||
           (deps_.model && !deps_.model->needs_key());
}

// Leaves final_answer_ empty, so end() neither adds this reply to the history nor delivers it to
// the bound chat.
void Turn::answer_without_key() {
    const std::string reply = "I don't have an API key yet 🔑 — grab a FREE one at " +
                              deps_.key_page + ", then just paste it to me here (it starts with `" +
                              deps_.key_prefix + "`) and I'll save it. 🐾";
    stream(reply);
    rec_.record(StepKind::Final, reply);
    outcome_ = RunOutcome::Error;
}

// Passes of the step loop until an answer stands: a draft the completion check finds
// unfinished is sent back (at most twice) and a fresh pass begins.
void Turn::run_passes() {
    int sent_back = 0;
    while (run_pass() == PassEnd::Draft) {
        const std::string answer = *final_answer_;
        if (send_back(answer, sent_back)) continue;
        show_answer(answer);
        return;
    }
}

Turn::PassEnd Turn::run_pass() {
    Pass pass;
    while (pass.steps < deps_.max_steps) {
        ++pass.steps;
        wait_while_paused();
        if (stop_.stop_requested()) return cancelled("(stopped) Okay, I'll pause that. 🐾");

        trim_for_turn(conv_);
        auto reply = ask_model(catalogue_);
        if (!reply) return failed(reply.error());
        rec_.set_model(reply->model);
        deps_.status->set_model(reply->model);
        emit_state();

        if (!reply->tool_calls.empty()) {
            // What the model said before its calls stays; calls it wrote as text do not.
            close_live(reply->calls_from_text ? "" : reply->content.value_or(""));
            const CallsEnd calls = run_calls(*reply, pass);
            if (calls == CallsEnd::Cancelled) return cancelled("(stopped) 🐾");
            if (calls == CallsEnd::Looping) return stopped_looping();
            continue;
        }
        const std::string draft = reply->content.value_or("...");
        if (reconcile_plan(draft, pass)) continue;
        return accept(draft);
    }
    return hit_ceiling();
}

// Runs the calls of one reply in order, until the user or the loop guard stops the turn.
// The saved conversation stays one that model services accept on every later request: each
// call gets its tool message (those never run say so), and argument text that is not JSON is
// kept as {} (its tool message already tells the model what went wrong).
Turn::CallsEnd Turn::run_calls(const llm::ModelReply& reply, Pass& pass) {
    std::vector<llm::ToolCall> saved = reply.tool_calls;
    for (auto& call : saved) {
        if (util::parse_json(call.function.arguments).is_discarded())
            call.function.arguments = "{}";
    }
    conv_.push_back(ChatMessage::assistant(reply.content, std::move(saved)));
    auto skip_from = [&](std::size_t i) {
        for (std::size_t j = i; j < reply.tool_calls.size(); ++j) {
            const auto& skipped = reply.tool_calls[j];
            conv_.push_back(ChatMessage::tool(kCallNotRun, skipped.id, skipped.function.name));
        }
    };
    for (std::size_t i = 0; i < reply.tool_calls.size(); ++i) {
        wait_while_paused();
        if (stop_.stop_requested()) {
            skip_from(i);
            return CallsEnd::Cancelled;
        }
        if (!run_call(reply.tool_calls[i], pass)) {
            skip_from(i + 1);
            return CallsEnd::Looping;
        }
    }
    if (pass.failures >= kFailuresBeforeNudge) {
        conv_.push_back(ChatMessage::system(kNudge));
        rec_.record(StepKind::Reflection, "3 tool failures in a row - nudging a re-plan");
        pass.failures = 0;
    }
    return CallsEnd::Done;
}

bool Turn::run_call(const llm::ToolCall& call, Pass& pass) {
    const std::string& name = call.function.name;
    util::Json args = util::parse_json(call.function.arguments);
    if (args.is_discarded()) {
        rec_.record(StepKind::ToolResult, kInvalidArguments, name, false);
        const auto seen = loops_.record({.tool = name,
                                         .arguments = call.function.arguments,
                                         .description = "Using " + name,
                                         .ok = false,
                                         .result = kInvalidArguments,
                                         .summary = kInvalidArguments});
        conv_.push_back(ChatMessage::tool(
            seen.note.empty() ? kInvalidArguments : kInvalidArguments + ("\n\n" + seen.note),
            call.id, name));
        ++pass.failures;
        return !seen.stop;
    }

    util::EventEmitter emit(*deps_.events);
    const tools::ToolDescriptor* tool = deps_.registry ? deps_.registry->find(name) : nullptr;
    emit.action(status_phrase(tool, name, args));
    const std::string description = describe_call(tool, name, args);
    rec_.record(StepKind::ToolCall, description, name);

    const auto t0 = std::chrono::steady_clock::now();
    auto result = tools::execute_tool(ctx_, tool, name, args, env_);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    // The verified outcome: an action seen not to take failed, whatever its text says.
    const bool ok = result.ok() && !result->did_not_take;
    std::string text = result_text(result);
    const std::string summary = summarize_result(tool, result);
    rec_.record(StepKind::ToolResult, summary, name, ok, static_cast<std::uint64_t>(elapsed));
    if (ok && tool != nullptr && tool->updates_plan) rec_.record(StepKind::Plan, text);
    emit.chat_message(util::new_uuid(), llm::to_string(llm::Role::Tool),
                      util::take_chars(summary, 160));

    const auto seen = loops_.record({.tool = name,
                                     .arguments = call.function.arguments,
                                     .description = description,
                                     .ok = ok,
                                     .result = text,
                                     .summary = summary});
    if (!seen.note.empty()) text += "\n\n" + seen.note;
    conv_.push_back(ChatMessage::tool(text, call.id, name));
    pass.failures = ok ? 0 : pass.failures + 1;
    return !seen.stop;
}

// A draft given while plan steps are still open goes back once per pass with the open steps;
// true when it was sent back.
bool Turn::reconcile_plan(const std::string& draft, Pass& pass) {
    if (pass.plan_stop_used) return false;
    auto open = deps_.plan->unfinished();
    if (open.empty()) return false;
    pass.plan_stop_used = true;
    close_live("");
    rec_.record(StepKind::Reflection, "final answer with " + std::to_string(open.size()) +
                                          " unchecked plan step(s) — reconciling");
    conv_.push_back(ChatMessage::assistant(draft));
    std::string lines;
    for (const auto& l : open) {
        if (!lines.empty()) lines += '\n';
        lines += l;
    }
    conv_.push_back(ChatMessage::system(
        "STOP — your plan still has unfinished steps:\n" + lines +
        "\nFor each: if you actually completed it, mark it NOW with check_step (status done); if "
        "it no longer applies, mark it skipped; if it's genuinely not done, DO it now. Then give "
        "your final answer."));
    return true;
}

// The run record gets a version limited by 500, while the conversation and final_answer_ hold the
// whole answer. Ok is provisional: if the answer is sent back, the next pass sets the outcome
// again.
Turn::PassEnd Turn::accept(const std::string& answer) {
    rec_.record(StepKind::Final, util::truncate_text(answer, 500));
    conv_.push_back(ChatMessage::assistant(answer));
    outcome_ = RunOutcome::Ok;
    final_answer_ = answer;
    return PassEnd::Draft;
}

// The step ceiling: one last call without tools for the best answer so far.
Turn::PassEnd Turn::hit_ceiling() {
    rec_.record(StepKind::Reflection, "hit step ceiling — finalizing");
    conv_.push_back(ChatMessage::system(kCeiling));
    trim_for_turn(conv_);
    auto reply = ask_model(util::Json::array());
    if (reply) return accept(reply->content.value_or("I've completed what I could on this task."));
    const std::string answer =
        "I did a lot of work on this, but couldn't wrap up cleanly: " + reply.error().message;
    stream(answer);
    rec_.record(StepKind::Final, answer);
    outcome_ = RunOutcome::StepLimit;
    final_answer_ = answer;
    return PassEnd::TurnEnd;
}

// The completion check, for answers after tool use or that claim an action; true when it found
// the task unfinished and sent the model back to work.
bool Turn::send_back(const std::string& answer, int& sent_back) {
    if (stop_.stop_requested() || sent_back >= kMaxSendBacks) return false;
    const auto steps = rec_.log().steps;
    if (!has_tool_call(steps) && !claims_action(answer)) return false;
    auto reason =
        check_completion(*deps_.model, text_, answer, steps,
                         deps_.plan->steps().empty() ? "" : deps_.plan->render(), deps_.host.home);
    if (!reason) return false;
    ++sent_back;
    close_live("");
    rec_.record(StepKind::Verification, "verify: not done yet — " + *reason);
    util::EventEmitter(*deps_.events).action("double-checking & finishing…");
    conv_.push_back(ChatMessage::system(
        "Automated verification found the task is NOT fully complete yet: " + *reason +
        "\nContinue now and ACTUALLY finish it using your tools (don't just describe it). Only "
        "stop once it is truly done.\nIMPORTANT: the user has NOT seen your previous draft "
        "answer — when you finish, give one COMPLETE, self-contained final answer."));
    final_answer_.reset();
    return true;
}

// With final_answer_ empty, end() adds nothing to the history or the bound chat, and conv_ gets no
// assistant message for the streamed reply.
Turn::PassEnd Turn::cancelled(const std::string& reply) {
    stream(reply);
    rec_.record(StepKind::Final, "cancelled by user");
    outcome_ = RunOutcome::Cancelled;
    final_answer_.reset();
    return PassEnd::TurnEnd;
}

// The loop guard ended the turn: the user is told what was tried and what failed, and the run
// is recorded as not done.
Turn::PassEnd Turn::stopped_looping() {
    const std::string answer = loops_.stop_answer();
    rec_.record(StepKind::Reflection, loops_.stopped_for_repeats()
                                          ? "the same call " +
                                                std::to_string(loops_.identical_in_a_row()) +
                                                " times in a row - stopping the task"
                                          : std::to_string(loops_.failing_in_a_row()) +
                                                " failed calls in a row - stopping the task");
    stream(answer);
    rec_.record(StepKind::Final, util::truncate_text(answer, 500));
    conv_.push_back(ChatMessage::assistant(answer));
    outcome_ = RunOutcome::Error;
    final_answer_ = answer;
    return PassEnd::TurnEnd;
}

Turn::PassEnd Turn::failed(const util::Error& error) {
    util::log_error(kTarget, "agent turn failed", {{"error", error.message}});
    stream("Oof, I ran into a problem: " + error.message);
    rec_.record(StepKind::Error, error.message, std::nullopt, false);
    outcome_ = RunOutcome::Error;
    return PassEnd::TurnEnd;
}

// The answer into the history and out to the bound chat, a reflection on runs worth learning
// from, the run record, and the idle state again.
void Turn::end() {
    AgentStatus& status = *deps_.status;
    if (final_answer_ && !util::trim(*final_answer_).empty()) {
        status.history.append(llm::Role::Assistant, *final_answer_);
        if (deps_.deliver_final) deps_.deliver_final(*final_answer_);
    }
    if (can_ask_model() && should_reflect(rec_.log().steps)) {
        ReflectionHooks hooks;
        hooks.record_step = [this](StepKind kind, const std::string& t) { rec_.record(kind, t); };
        hooks.remember = [this](const Lesson& l) {
            deps_.memory->add(l.kind, l.title, l.content, l.tags, l.importance);
            return true;
        };
        run_reflection(*deps_.model, text_, conv_, rec_.log().steps, hooks);
    }
    if (undo_) {
        std::vector<logger::FileChangeNote> files;
        for (const auto& c : undo_->changes()) files.push_back({c.path, c.created});
        rec_.set_file_changes(std::move(files));
    }
    rec_.finish(outcome_, final_answer_);
    util::EventEmitter(*deps_.events).action("");
    status.busy.store(false);
    emit_state();
}

util::Result<llm::ModelReply> Turn::ask_model(const util::Json& tools) {
    util::EventEmitter emit(*deps_.events);
    const std::string id = util::new_uuid();
    const std::string role(llm::to_string(llm::Role::Assistant));
    bool shown = false;
    llm::ChatOptions options;
    options.on_text = [&](std::string_view piece) {
        shown = true;
        emit.chat_delta(id, role, std::string(piece));
    };
    // A model that failed halfway: its words leave the chat before the next one answers.
    options.on_discard = [&] {
        shown = false;
        emit.chat_message(id, role, "");
    };
    live_id_.reset();
    util::Result<llm::ModelReply> reply = util::Error("no model call made");
    // A refusal that names the window teaches it; the request is then fitted and sent again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto in_use = window_in_use(*deps_.model);
        const std::string model = in_use.first;
        llm::ContextWindow window = in_use.second;
        const double ratio = deps_.model->token_ratio(model);
        FittedRequest fitted;
        if (deps_.fit_context) {
            auto fit = [&] {
                return fit_request({.conversation = conv_,
                                    .catalogue = tools,
                                    .groups = deps_.tool_groups,
                                    .window = window.tokens,
                                    .ratio = ratio});
            };
            fitted = fit();
            // Ollama can be asked for more room when the machine has the memory.
            if (fitted.needed > window.tokens) {
                if (auto wider = deps_.model->widen_window(model, fitted.needed)) {
                    window = *wider;
                    fitted = fit();
                }
            }
            if (!fitted.cuts.empty())
                util::log_info(kTarget, "request fitted into the model's context window",
                               {{"model", model},
                                {"window", std::to_string(window.tokens)},
                                {"estimated", std::to_string(fitted.estimated)},
                                {"cuts", util::join(fitted.cuts, "; ")}});
            tell_about_small_window(model, window, fitted.needed);
        } else {
            fitted.messages = conv_;
            fitted.tools = tools;
            fitted.max_tokens = kMaxReplyTokens;
            fitted.estimated = estimate_tokens(conv_) + estimate_tools(tools);
        }
        options.max_tokens = fitted.max_tokens;
        reply = deps_.model->chat(fitted.messages, fitted.tools, options);
        if (reply) {
            if (reply->usage)
                deps_.model->note_prompt_tokens(reply->model, fitted.estimated,
                                                reply->usage->prompt_tokens);
            break;
        }
        // Sent again only when the refusal taught something: the window, or a higher count.
        if (!deps_.fit_context) break;
        if (window_in_use(*deps_.model).second.tokens == window.tokens &&
            deps_.model->token_ratio(model) == ratio)
            break;
    }
    if (shown) live_id_ = id;
    return reply;
}

// Ollama gives models a small window unless it is started with a larger one, and cuts what
// does not fit without a word. Once per model and run, the chat says what to change.
void Turn::tell_about_small_window(const std::string& model, const llm::ContextWindow& window,
                                   std::size_t needed) {
    if (!window.source.starts_with("Ollama") || needed <= window.tokens) return;
    if (!deps_.model->first_time("small Ollama window " + model)) return;
    std::size_t suggest = 8192;
    while (suggest < needed) suggest *= 2;
    const std::string text =
        "🐾 Heads-up: Ollama runs " + model + " with room for " + std::to_string(window.tokens) +
        " tokens, but my instructions, tools and our chat need about " + std::to_string(needed) +
        ". I'm leaving out what I can so I keep working, but I'll do better with more room: quit "
        "Ollama and start it again with the setting OLLAMA_CONTEXT_LENGTH=" +
        std::to_string(suggest) +
        " (for example `OLLAMA_CONTEXT_LENGTH=" + std::to_string(suggest) +
        " ollama serve`), or raise the context length in the Ollama app's settings.";
    util::log_warn(kTarget, "the model's window is smaller than the request",
                   {{"model", model},
                    {"window", std::to_string(window.tokens)},
                    {"needed", std::to_string(needed)}});
    deps_.status->history.append(llm::Role::Assistant, text);
    util::EventEmitter(*deps_.events)
        .chat_message(util::new_uuid(), llm::to_string(llm::Role::Assistant), text);
}

void Turn::close_live(const std::string& text) {
    if (!live_id_) return;
    util::EventEmitter(*deps_.events)
        .chat_message(*live_id_, llm::to_string(llm::Role::Assistant), text);
    live_id_.reset();
}

// An answer whose words already streamed in gets its final text in place; any other is shown
// word by word.
void Turn::show_answer(const std::string& answer) {
    if (live_id_) return close_live(answer);
    stream(answer);
}

// The reply word by word, as if typed. A stopped turn still shows the whole reply, without the
// pacing.
void Turn::stream(const std::string& text) {
    util::EventEmitter emit(*deps_.events);
    const std::string id = util::new_uuid();
    std::size_t start = 0;
    while (start < text.size()) {
        // Each piece keeps its trailing space, so the pieces joined give back the text: "Hi there
        // you" goes out as "Hi ", "there " and "you". Empty text sends just the closing event.
        std::size_t space = text.find(' ', start);
        std::size_t end = space == std::string::npos ? text.size() : space + 1;
        emit.chat_delta(id, llm::to_string(llm::Role::Assistant), text.substr(start, end - start));
        deps_.clock->sleep_for(deps_.stream_gap, stop_);
        start = end;
    }
    emit.chat_done(id, llm::to_string(llm::Role::Assistant));
}

// Returns on resume or on a stop without saying which, so callers test stop_ afterwards. A pause
// takes effect between steps and calls, not in the middle of one.
void Turn::wait_while_paused() {
    while (deps_.status->paused.load() && !stop_.stop_requested()) {
        deps_.clock->sleep_for(deps_.pause_poll, stop_);
    }
}

void Turn::emit_state() {
    util::EventEmitter(*deps_.events).state(deps_.status->state_json());
}

}  // namespace ruvo::agent
