#pragma once
// One turn: a task from the user or the scheduler, from the first model call to the recorded
// run. Its steps read top to bottom: start, then passes of the step loop (call the model, run
// each tool call it asks for, finish a draft answer: plan reconciliation and the completion
// check), then the end (history, delivery, reflection, the run record).

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent_deps.hpp"
#include "agent/loop_guard.hpp"
#include "llm/chat_message.hpp"
#include "logger/run_log.hpp"
#include "tools/dispatch.hpp"
#include "tools/taint.hpp"

namespace ruvo::agent {

class Turn {
  public:
    // `stop` is the turn's own cancellation joined to shutdown; everything the turn starts
    // (tools, child processes, approval waits, the reply pacing) takes it.
    // `taint_source`: the turn starts tainted by it (a task scheduled after reading it).
    Turn(const AgentDeps& deps, const util::Json& catalogue, std::vector<llm::ChatMessage>& conv,
         std::string text, bool scheduled, std::stop_token stop, std::string taint_source = {});

    TurnResult run();

  private:
    // The step loop's counters; the completion check's send-back starts a fresh pass.
    struct Pass {
        std::uint32_t steps = 0;
        int failures = 0;  // tool failures in a row
        bool plan_stop_used = false;
    };
    // How a pass ended: with a draft answer still to be checked and shown, or with the turn
    // over (its reply, if any, already shown).
    enum class PassEnd { Draft, TurnEnd };
    // How the calls of one reply ended: all run, the user stopped the turn, or the loop guard
    // did.
    enum class CallsEnd { Done, Cancelled, Looping };

    void start();
    bool can_ask_model() const;
    void answer_without_key();
    void run_passes();
    PassEnd run_pass();
    CallsEnd run_calls(const llm::ModelReply& reply, Pass& pass);
    // False when the loop guard stops the turn after this call.
    bool run_call(const llm::ToolCall& call, Pass& pass);
    bool reconcile_plan(const std::string& draft, Pass& pass);
    PassEnd accept(const std::string& answer);
    PassEnd hit_ceiling();
    bool send_back(const std::string& answer, int& sent_back);
    PassEnd cancelled(const std::string& reply);
    PassEnd stopped_looping();
    PassEnd failed(const util::Error& error);
    void end();

    // One model call of the step loop, its text shown in the chat as it arrives.
    util::Result<llm::ModelReply> ask_model(const util::Json& tools);
    void tell_about_small_window(const std::string& model, const llm::ContextWindow& window,
                                 std::size_t needed);
    // The streamed bubble of the last reply gets its final text; empty text removes it.
    void close_live(const std::string& text);
    void show_answer(const std::string& answer);
    void stream(const std::string& text);
    void wait_while_paused();
    void emit_state();

    const AgentDeps& deps_;
    const util::Json& catalogue_;
    std::vector<llm::ChatMessage>& conv_;
    const std::string text_;
    const bool scheduled_;
    const std::stop_token stop_;
    logger::RunRecorder rec_;
    tools::TurnTaint taint_;  // what the turn has let in from outside
    tools::ToolContext ctx_;
    tools::CallEnv env_;
    std::optional<tools::UndoJournal> undo_;
    LoopGuard loops_;

    std::optional<std::string> live_id_;  // the chat line the last reply streamed into
    logger::RunOutcome outcome_ = logger::RunOutcome::Running;
    std::optional<std::string> final_answer_;
};

}  // namespace ruvo::agent
