// Whole turns of the agent against a fake model service over real HTTP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "agent/conversation.hpp"
#include "agent/tool_set.hpp"
#include "agent/worker.hpp"
#include "event_recorder.hpp"
#include "fake_http_server.hpp"
#include "test_support.hpp"
#include "tool_call.hpp"
#include "util/file_io.hpp"

namespace ruvo::agent {
namespace {

using testing::FakeModelServer;
using ::testing::HasSubstr;
using testing::RecordedRequest;
using testing::ScriptedReply;
using ::testing::StartsWith;
using util::Json;

// Gives a reply in the chat-completions shape with no tool_calls key, so the agent treats it as a
// draft answer. Checker verdicts and reflection output are wrapped the same way.
Json text_message(const std::string& content) {
    return {{"role", "assistant"}, {"content", content}};
}

// Takes pairs of tool name and argument text. The arguments go in as a plain string that is not
// parsed here, which lets a test send broken JSON. Ids count from 1 within each message, so two
// calls get call_1 and call_2, and the next reply starts at call_1 again.
Json calls_message(const std::vector<std::pair<std::string, std::string>>& calls) {
    Json arr = Json::array();
    int n = 0;
    for (const auto& [name, args] : calls) {
        arr.push_back({{"id", "call_" + std::to_string(++n)},
                       {"type", "function"},
                       {"function", {{"name", name}, {"arguments", args}}}});
    }
    // The content is null, as in a reply that holds nothing but calls. A test that wants words
    // before the calls overwrites this key afterwards.
    return {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", arr}};
}

// All three kinds of request reach the same fake service, so the kind decides which queue answers
// and which requests a test gets back.
enum class Caller { Main, Checker, Reflection };

// Tells the callers apart by the opening words of the first message. These must match the agent's
// prompts: if the checker's prompt began differently, its requests would count as Main and use up
// a scripted main reply.
Caller caller_of(const RecordedRequest& r) {
    // The default "" covers a first message with no content key. A content that is present but
    // null would throw instead, because value() then tries to convert it to a string.
    const std::string first = r.json()["messages"][0].value("content", "");
    if (first.starts_with("You are a STRICT completion checker")) return Caller::Checker;
    if (first.starts_with("You are RUVO's self-reflection")) return Caller::Reflection;
    return Caller::Main;
}

// The fake model: main replies in order, checker and reflection replies by prompt.
class ScriptedModel {
  public:
    // The responder keeps a pointer to this object, so the object has to stay alive and in place
    // for as long as the server may still answer a request.
    explicit ScriptedModel(FakeModelServer& server) : server_(server) {
        server_.set_responder([this](const RecordedRequest& r) {
            // The test thread is blocked inside run_turn while the server answers, so the
            // responder runs on another thread. The queues are therefore read and filled under the
            // same lock.
            std::lock_guard lock(mu_);
            std::deque<Json>* q = &main_;
            // Each kind has a default that lets the turn end quietly: "All done." as the answer,
            // "DONE" as the verdict, and "[]" as a reflection with no lessons. A test scripts just
            // the replies it cares about.
            Json fallback = text_message("All done.");
            switch (caller_of(r)) {
                case Caller::Checker:
                    q = &checker_;
                    fallback = text_message("DONE");
                    break;
                case Caller::Reflection:
                    q = &reflection_;
                    fallback = text_message("[]");
                    break;
                case Caller::Main:
                    break;
            }
            Json msg = fallback;
            // An empty queue is not an error, it gives the default. An unexpected extra model call
            // therefore goes unnoticed unless the test checks the number of requests.
            if (!q->empty()) {
                msg = q->front();
                q->pop_front();
            }
            return ScriptedReply{.body = FakeModelServer::completion(msg)};
        });
    }
    // The three queues are independent. Order counts within one queue, while a checker verdict
    // written between two main replies just shows the reader when it is expected.
    void main(Json m) { push(main_, std::move(m)); }
    void checker(const std::string& verdict) { push(checker_, text_message(verdict)); }
    void reflection(const std::string& text) { push(reflection_, text_message(text)); }

    // Sorts the server's recorded requests by caller when asked, keeping their order, so index 0
    // is the first request of that kind. It does not take the lock because it never touches the
    // queues.
    std::vector<RecordedRequest> requests(Caller who) const {
        std::vector<RecordedRequest> out;
        for (const auto& r : server_.chat_requests()) {
            if (caller_of(r) == who) out.push_back(r);
        }
        return out;
    }

  private:
    void push(std::deque<Json>& q, Json m) {
        std::lock_guard lock(mu_);
        q.push_back(std::move(m));
    }
    // Held by reference: the server has to be built before this object.
    FakeModelServer& server_;
    std::mutex mu_;
    std::deque<Json> main_, checker_, reflection_;
};

// A test scripts the replies, adjusts deps_, runs a turn and then looks at its traces: the
// conversation, the requests the server saw, the published events and the files on disk. run_turn
// returns when the turn is over, so these can be read straight after it.
class AgentTurnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Waits made through this clock are recorded, and the streaming tests inspect them with
        // sleeps(). Tests that start a worker thread put the system clock in its place.
        clock_ = std::make_shared<util::ManualClock>();
        llm::ModelClientConfig mc;
        mc.base_url = server_.base_url();
        mc.models = {"test-model"};
        mc.api_key = "nvapi-test";
        deps_.model = std::make_shared<llm::ModelClient>(mc, clock_);
        deps_.status = std::make_shared<AgentStatus>();
        // Without this flag, and with key_optional unset, a turn answers with the fixed reply
        // about the missing key and sends no request at all.
        deps_.status->has_key.store(true);
        deps_.plan = std::make_shared<PlanStore>();
        deps_.memory = memory::MemoryStore::load(dir_ / "memory.json", clock_);
        deps_.runs = std::make_shared<logger::RunStore>(dir_ / "logs");
        deps_.events = std::make_shared<util::EventBus>();
        deps_.clock = clock_;
        // The worker keeps conversation.json here, beside memory.json and the logs directory, so
        // tests find all saved state under one temporary directory.
        deps_.data_dir = dir_.path();
        deps_.key_page = "https://keys.example/";
        deps_.key_prefix = "nvapi-";
        // The real tool set; read_file is replaced by a stand-in below.
        deps_.registry =
            make_tool_registry({.plan = deps_.plan, .memory = deps_.memory, .clock = clock_});
        // read_file stands in for any tool: "bad" paths fail.
        deps_.registry->add(testing::stand_in(
            "read_file", 210, [this](const Json& args, const tools::CallEnv&) -> tools::ToolResult {
                // Counted before the path is looked at, so a failing "bad" path counts as a run
                // too. A call whose arguments are not valid JSON never gets this far and is not
                // counted.
                ++tool_runs_;
                std::string path = args.value("path", "");
                if (path.starts_with("bad")) return util::Error("reading " + path + " failed");
                return std::string("contents of ") + path;
            }));
        // Attached to the bus before any worker exists, so events from the first turn onwards are
        // caught.
        recorder_ = std::make_unique<testing::EventRecorder>(*deps_.events);
    }

    // Built on first use, which lets a test change deps_ first, such as the step limit or
    // key_optional. Make such changes before the first call. Later calls return the same worker,
    // so its conversation carries over between jobs.
    AgentWorker& worker() {
        if (!worker_) {
            worker_ = std::make_unique<AgentWorker>(deps_, std::make_shared<JobQueue>());
            worker_->load();
        }
        return *worker_;
    }

    // Joins the deltas of all chat bubbles in event order, whatever their id. Comparing the result
    // with the final answer therefore also shows that no rejected draft was streamed.
    std::string streamed_text() const {
        std::string out;
        for (const auto& e : recorder_->named("ruvo://chat")) {
            if (e.payload.contains("delta")) out += e.payload["delta"].get<std::string>();
        }
        return out;
    }

    // Reads the run back from disk, so the assertions cover what was really written and not just
    // what the store holds in memory.
    Json run_file(const std::string& id) const {
        return util::read_json_file(dir_ / "logs" / ("run-" + id + ".json")).value();
    }

    std::vector<std::string> step_texts(const std::string& id, const std::string& kind) const {
        std::vector<std::string> out;
        // Kept in a local because the loop walks a reference into it. Looping over
        // run_file(id)["steps"] directly would leave that reference pointing into a destroyed
        // temporary.
        const Json file = run_file(id);
        for (const auto& s : file["steps"]) {
            if (s["kind"] == kind) out.push_back(s["text"].get<std::string>());
        }
        return out;
    }

    // Members are destroyed in reverse order, so the worker and the recorder go before the event
    // bus, the scripts, the server and finally the directory. Keep that order when adding members.
    testing::TempDir dir_;
    FakeModelServer server_;
    // Initialised from server_, so it has to be declared after it.
    ScriptedModel model_{server_};
    std::shared_ptr<util::ManualClock> clock_;
    AgentDeps deps_;
    std::unique_ptr<testing::EventRecorder> recorder_;
    std::unique_ptr<AgentWorker> worker_;
    std::atomic<int> tool_runs_{0};
};

// One reply asks for three reads, and the second argument text stops before its closing quote and
// brace. The bad call is answered with an error and the turn goes on to the third.
TEST_F(AgentTurnTest, ToolCallsRunInOrderAndBrokenArgumentsAnswerWithTheFixedError) {
    model_.main(calls_message({{"read_file", R"({"path":"a.txt"})"},
                               {"read_file", R"({"path":"b.t)"},
                               {"read_file", R"({"path":"c.txt"})"}}));
    model_.main(text_message("Read them."));
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "read my files", false);

    EXPECT_EQ(result.outcome, logger::RunOutcome::Ok);
    // a.txt and c.txt ran. The broken call was answered without starting the tool, hence two runs
    // but three tool messages.
    EXPECT_EQ(tool_runs_.load(), 2);
    std::vector<llm::ChatMessage> tool_msgs;
    for (const auto& m : conv) {
        if (m.role == llm::Role::Tool) tool_msgs.push_back(m);
    }
    ASSERT_EQ(tool_msgs.size(), 3u);
    EXPECT_EQ(tool_msgs[0].content, "contents of a.txt");
    EXPECT_THAT(*tool_msgs[1].content,
                StartsWith("ERROR: your tool-call arguments were NOT valid JSON"));
    // The error carries the id of the broken call, so the model can tell which of its three calls
    // it belongs to.
    EXPECT_EQ(tool_msgs[1].tool_call_id, "call_2");
    EXPECT_EQ(tool_msgs[2].content, "contents of c.txt");

    // The second request carries the assistant's calls and all three answers in order.
    auto main = model_.requests(Caller::Main);
    // One request drew the calls and a second one sent their results back.
    ASSERT_EQ(main.size(), 2u);
    auto msgs = main[1].json()["messages"];
    std::vector<std::string> ids;
    for (const auto& m : msgs) {
        if (m["role"] == "tool") ids.push_back(m["tool_call_id"]);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"call_1", "call_2", "call_3"}));
    EXPECT_EQ(streamed_text(), "Read them.");
    // The broken argument text is not kept: the strict model would refuse every later request.
    for (const auto& m : msgs) {
        // Just the assistant message has calls. Index 1 is the broken one, now "{}", while the
        // valid arguments at index 2 must come through unchanged.
        if (!m.contains("tool_calls")) continue;
        EXPECT_EQ(m["tool_calls"][1]["function"]["arguments"], "{}");
        EXPECT_EQ(m["tool_calls"][2]["function"]["arguments"], R"({"path":"c.txt"})");
    }
    // The same replacement has to be in the conversation itself, not merely in the request,
    // because later turns are built from it.
    auto with_calls = std::find_if(conv.begin(), conv.end(), [](const llm::ChatMessage& m) {
        return m.tool_calls.has_value();
    });
    ASSERT_NE(with_calls, conv.end());
    EXPECT_EQ(with_calls->tool_calls->at(1).function.arguments, "{}");
}

// bad1 and bad2 make two failures, and bad3 in the next reply makes three, which brings the nudge.
// This shows that the count runs across replies and does not restart with each one.
TEST_F(AgentTurnTest, ThreeFailuresAcrossTwoRepliesNudgeOnceAndASuccessResetsTheCount) {
    model_.main(
        calls_message({{"read_file", R"({"path":"bad1"})"}, {"read_file", R"({"path":"bad2"})"}}));
    model_.main(calls_message({{"read_file", R"({"path":"bad3"})"}}));
    // The "ok" between the failures is what matters: it sets the count back, so bad5 and bad6
    // reach just two. Without the reset, bad4, bad5 and bad6 would add up to three and bring a
    // second nudge.
    model_.main(calls_message({{"read_file", R"({"path":"bad4"})"},
                               {"read_file", R"({"path":"ok"})"},
                               {"read_file", R"({"path":"bad5"})"},
                               {"read_file", R"({"path":"bad6"})"}}));
    model_.main(text_message("Gave up."));
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "read", false);

    int nudges = 0;
    for (const auto& m : conv) {
        // The nudge is put into the conversation as a system message, which is how the model gets
        // to see it on its next call.
        if (m.role == llm::Role::System &&
            m.content->starts_with("Several tool calls just failed in a row."))
            ++nudges;
    }
    EXPECT_EQ(nudges, 1);
    auto reflections = step_texts(result.run_id, "reflection");
    EXPECT_EQ(std::count(reflections.begin(), reflections.end(),
                         "3 tool failures in a row - nudging a re-plan"),
              1)
        << ::testing::PrintToString(reflections);
    // Failed calls reach the model as "Error: " + the outer message.
    auto main = model_.requests(Caller::Main);
    EXPECT_THAT(main[1].body, HasSubstr("Error: reading bad1 failed"));
}

// A desktop action that ran but was seen not to take.
tools::ToolDescriptor press_that_does_nothing(std::atomic<int>& runs) {
    // The tool keeps the counter by reference, so the counter must exist for as long as the tool
    // can be called.
    return testing::stand_in("press", 276, [&runs](const Json&, const tools::CallEnv&) {
        ++runs;
        tools::ToolOutput out(
            "Clicked control #3 [Button] 'Send'.\nAfter the click: no visible "
            "change; the click did not take.");
        // The call returns normal output, not an Error. This flag alone makes the agent record it
        // as a failure, while the text still goes to the model as the tool wrote it.
        out.did_not_take = true;
        return tools::ToolResult(out);
    });
}

// One result is followed through four places: the run record, the chat, the checker's ledger and
// the model's next request. The first three carry the "Did not take — " verdict, the last has the
// plain text.
TEST_F(AgentTurnTest, AnActionThatDidNotTakeIsAFailureInTheRecordTheChatAndTheLedger) {
    deps_.registry->add(press_that_does_nothing(tool_runs_));
    model_.main(calls_message({{"press", R"({"index":3})"}}));
    model_.main(text_message("Sent it."));
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "send the form", false);

    const Json file = run_file(result.run_id);
    const auto step = std::find_if(file["steps"].begin(), file["steps"].end(),
                                   [](const Json& s) { return s["kind"] == "tool_result"; });
    ASSERT_NE(step, file["steps"].end());
    EXPECT_EQ((*step)["ok"], false);
    // The record holds a one-line summary: the line break after 'Send'. in the tool's text has
    // become a space.
    EXPECT_THAT((*step)["text"].get<std::string>(),
                StartsWith("Did not take — Clicked control #3 [Button] 'Send'. After the click"));
    // The chat's tool line leads with the verdict too.
    std::vector<std::string> tool_lines;
    for (const auto& e : recorder_->named("ruvo://chat")) {
        if (e.payload.value("role", "") == "tool") tool_lines.push_back(e.payload["content"]);
    }
    ASSERT_EQ(tool_lines.size(), 1u);
    EXPECT_THAT(tool_lines[0], StartsWith("Did not take — "));
    // The checker reads it as a failed call.
    auto checks = model_.requests(Caller::Checker);
    ASSERT_EQ(checks.size(), 1u);
    // Message 0 is the checker's prompt, and message 1 holds the goal, the ledger and the draft.
    EXPECT_THAT(checks[0].json()["messages"][1]["content"].get<std::string>(),
                HasSubstr("  -> FAIL: Did not take — Clicked control #3"));
    // The model reads the tool's own text, not the summary.
    auto main = model_.requests(Caller::Main);
    ASSERT_EQ(main.size(), 2u);
    // The body is raw JSON text, in which a line break is written as a backslash and an n. That is
    // why the expected string has an escaped backslash.
    EXPECT_THAT(main[1].body, HasSubstr("Clicked control #3 [Button] 'Send'.\\nAfter the click"));
}

// Calls one to five run, the third and the fifth with a note added to their result. The sixth also
// runs, but then the turn stops, and the rest of that reply is left undone.
TEST_F(AgentTurnTest, TheSameCallRepeatedGetsTheNoteAtTheThirdAndEndsTheTurnAtTheSixth) {
    deps_.registry->add(press_that_does_nothing(tool_runs_));
    // One more than the guard lets run, the last with a second call in the same reply.
    for (int i = 0; i < 5; ++i) model_.main(calls_message({{"press", R"({"index":3})"}}));
    // The space after the colon makes this argument text differ from the first five, yet it must
    // count as the same call. The comparison therefore cannot be on the raw text.
    model_.main(calls_message({{"press", R"({"index": 3})"}, {"read_file", R"({"path":"a"})"}}));
    // This reply and the next are never asked for. They are here so that a guard that stopped too
    // late would show up as extra runs or another answer.
    model_.main(calls_message({{"press", R"({"index":3})"}}));
    model_.main(text_message("Sent it."));
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "send the form", false);

    // press and read_file share this counter, so six means six presses and no read_file.
    EXPECT_EQ(tool_runs_.load(), 6);
    std::vector<std::string> tool_msgs;
    for (const auto& m : conv) {
        if (m.role == llm::Role::Tool) tool_msgs.push_back(*m.content);
    }
    // Six presses and the call the stop left unrun, which still gets its answer.
    ASSERT_EQ(tool_msgs.size(), 7u);
    // The result of the second call, at index 1, has no note yet: two equal calls are still
    // allowed without comment.
    EXPECT_EQ(tool_msgs[1].find("NOTE:"), std::string::npos);
    EXPECT_THAT(tool_msgs[2], HasSubstr("\n\nNOTE: this is the third identical call; it returned "
                                        "the same thing; try something else or ask the user"));
    EXPECT_THAT(tool_msgs[4], HasSubstr("this is the fifth identical call"));
    // The fifth press is both the fifth identical call and the fifth failure in a row, so two
    // separate notes end up in the same message.
    EXPECT_THAT(tool_msgs[4], HasSubstr("this is the fifth failing call in a row"));
    // Each call in an assistant message needs an answer with its id, so the unrun read_file gets
    // this fixed text in place of a result.
    EXPECT_EQ(tool_msgs[6], kCallNotRun);

    // No seventh model call, no completion check: the turn ends with an honest answer.
    EXPECT_EQ(model_.requests(Caller::Main).size(), 6u);
    EXPECT_TRUE(model_.requests(Caller::Checker).empty());
    EXPECT_EQ(result.outcome, logger::RunOutcome::Error);
    // Unlike a turn without a key, this one has a final answer although its outcome is Error. The
    // user is told which call was repeated and what it last returned.
    ASSERT_TRUE(result.final_answer.has_value());
    EXPECT_THAT(*result.final_answer, StartsWith("I stopped this task because I was going in "
                                                 "circles: I tried the same thing (Using press) "
                                                 "six times in a row"));
    EXPECT_THAT(*result.final_answer, HasSubstr("did not work: Did not take — Clicked control #3"));
    EXPECT_EQ(streamed_text(), *result.final_answer);
    EXPECT_EQ(run_file(result.run_id)["outcome"], "error");
    EXPECT_THAT(step_texts(result.run_id, "reflection"),
                ::testing::Contains("the same call 6 times in a row - stopping the task"));
}

// The limit counts the calls that offer tools. When it is used up, one more request asks for a
// closing answer, so a limit of 1 gives two requests.
TEST_F(AgentTurnTest, StepLimitOneGivesOneCallWithToolsThenTheCeilingCallWithout) {
    deps_.max_steps = 1;
    model_.main(calls_message({{"read_file", R"({"path":"a"})"}}));
    model_.main(text_message("Here is what I managed."));
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "do a lot", false);

    auto main = model_.requests(Caller::Main);
    ASSERT_EQ(main.size(), 2u);
    EXPECT_TRUE(main[0].json().contains("tools"));
    // With no tools on offer the model has to reply in words. tool_choice goes as well, since it
    // has nothing left to refer to.
    EXPECT_FALSE(main[1].json().contains("tools"));
    EXPECT_FALSE(main[1].json().contains("tool_choice"));
    EXPECT_THAT(main[1].body,
                HasSubstr("You have reached the maximum number of steps for this task."));
    // Reaching the limit is not a failure: the text of the closing call becomes the final answer,
    // and the run is recorded as Ok.
    EXPECT_EQ(result.outcome, logger::RunOutcome::Ok);
    EXPECT_EQ(result.final_answer, "Here is what I managed.");
    EXPECT_EQ(step_texts(result.run_id, "reflection").front(), "hit step ceiling — finalizing");
}

// The closing request is built apart from the ordinary steps, so this checks that trimming is
// applied there too. Thirteen outputs of 10,000 characters make 130,000, which at four characters
// a token is the 32,500 estimated below.
TEST_F(AgentTurnTest, TheStepLimitCallIsTrimmedLikeTheOthers) {
    deps_.max_steps = 1;
    deps_.registry->add(
        testing::stand_in("big", 275, [](const Json&, const tools::CallEnv&) -> tools::ToolResult {
            return std::string(10'000, 'x');
        }));
    // Thirteen long outputs in the last step: about 32,500 estimated tokens, over the limit.
    // (Each asks for another part: thirteen identical calls would be stopped as a loop.)
    std::vector<std::pair<std::string, std::string>> calls;
    // Gives {"part":0} to {"part":12}, so no two calls are equal.
    for (int i = 0; i < 13; ++i) calls.emplace_back("big", R"({"part":)" + std::to_string(i) + "}");
    model_.main(calls_message(calls));
    model_.main(text_message("Summed up."));
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "do a lot", false);

    auto main = model_.requests(Caller::Main);
    ASSERT_EQ(main.size(), 2u);
    std::vector<std::size_t> sizes;
    const Json ceiling = main[1].json();
    for (const auto& m : ceiling["messages"])
        if (m["role"] == "tool") sizes.push_back(m["content"].get<std::string>().size());
    ASSERT_EQ(sizes.size(), 13u);
    // The oldest outputs (outside the newest twelve messages) are cut to 600 characters.
    EXPECT_EQ(sizes.front(), 600u + std::string(kTrimMarker).size());
    // The newest output lies within the last twelve messages and keeps its full length. The oldest
    // holds 600 characters plus the marker, so the marker's own length comes on top of the limit.
    EXPECT_EQ(sizes.back(), 10'000u);
    EXPECT_EQ(result.final_answer, "Summed up.");
}

// The stop arrives while the first of two calls is running. That call finishes and keeps its real
// result, and the second is answered but not started.
TEST_F(AgentTurnTest, CancelDuringAToolCallStopsBeforeTheNextCall) {
    deps_.registry->add(testing::stand_in(
        "wait", 270, [this](const Json&, const tools::CallEnv&) -> tools::ToolResult {
            // Cancelling from inside the tool fixes the moment exactly, so this test needs no
            // second thread and no timing.
            deps_.status->cancel_turn();  // the user presses stop while this runs
            return std::string("Waited 1 seconds.");
        }));
    model_.main(calls_message({{"wait", "{}"}, {"read_file", R"({"path":"a"})"}}));
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "wait then read", false);

    EXPECT_EQ(result.outcome, logger::RunOutcome::Cancelled);
    EXPECT_FALSE(result.final_answer.has_value());
    EXPECT_EQ(tool_runs_.load(), 0);
    // The user sees this short notice in the chat, although the turn returns no final answer.
    EXPECT_EQ(streamed_text(), "(stopped) 🐾");
    // The assistant message keeps both calls and each has its answer; the one never run
    // says so.
    const auto& assistant = conv[conv.size() - 3];
    // The conversation ends with the assistant message, the answer of wait and the answer of
    // read_file, so the assistant message is third from the end.
    ASSERT_TRUE(assistant.tool_calls.has_value());
    EXPECT_EQ(assistant.tool_calls->size(), 2u);
    EXPECT_EQ(conv[conv.size() - 2].name, "wait");
    EXPECT_EQ(conv[conv.size() - 2].content, "Waited 1 seconds.");
    EXPECT_EQ(conv.back().role, llm::Role::Tool);
    EXPECT_EQ(conv.back().name, "read_file");
    EXPECT_EQ(conv.back().tool_call_id, assistant.tool_calls->at(1).id);
    EXPECT_EQ(conv.back().content, "Cancelled: the user stopped the task before this call ran.");
    EXPECT_EQ(run_file(result.run_id)["outcome"], "cancelled");
    EXPECT_EQ(step_texts(result.run_id, "final"), (std::vector<std::string>{"cancelled by user"}));
    // Cancelled turns that used tools are still reflected on.
    EXPECT_EQ(model_.requests(Caller::Reflection).size(), 1u);

    // The next message goes out on that conversation, and the strict model takes it.
    model_.main(text_message("Back again."));
    // Runs on the same conversation with the same worker: the earlier stop must not cancel this
    // new turn, and the half-finished one must leave a history the model accepts.
    auto next = worker().run_turn(conv, "go on", false);
    EXPECT_EQ(next.outcome, logger::RunOutcome::Ok);
    EXPECT_EQ(next.final_answer, "Back again.");
}

TEST_F(AgentTurnTest, CancelReachesARunningToolThroughItsToken) {
    // A tool that would run for a long time unless its token fires.
    std::atomic<bool> running{false};
    // The flag is captured by reference and tells the other thread that the tool has really
    // started.
    deps_.registry->add(testing::stand_in(
        "wait", 270, [&running](const Json&, const tools::CallEnv& env) -> tools::ToolResult {
            running = true;
            std::mutex mu;
            // The _any variant is needed because std::condition_variable has no wait that takes a
            // stop token.
            std::condition_variable_any cv;
            std::unique_lock lock(mu);
            // Nothing notifies this variable and the predicate is always false, so the wait ends
            // when the token fires or after 30 seconds, and returns false both times.
            // stop_requested() then tells the two apart.
            const bool stopped =
                cv.wait_for(lock, env.stop, std::chrono::seconds(30), [] { return false; }) ||
                env.stop.stop_requested();
            return std::string(stopped ? "stopped early" : "ran to the end");
        }));
    model_.main(calls_message({{"wait", "{}"}}));
    // A jthread joins when it is destroyed. It is declared after running, so it has ended before
    // that flag goes out of scope.
    std::jthread user([this, &running] {
        // Presses stop once the tool runs (a fixed delay loses the race on a slow machine,
        // and the call is then never started).
        while (!running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        deps_.status->cancel_turn();
    });
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "wait a long time", false);
    EXPECT_EQ(result.outcome, logger::RunOutcome::Cancelled);
    // The outcome is Cancelled, but the tool's own answer stays in the conversation, which shows
    // that the tool returned because of its token and not after its 30 seconds.
    EXPECT_EQ(conv.back().content.value_or(""), "stopped early");
}

TEST_F(AgentTurnTest, PauseHoldsATaskAtTurnStartUntilResumed) {
    // The worker has a thread of its own here and polls in a loop, so its waits have to take real
    // time.
    deps_.clock = util::system_clock();
    deps_.pause_poll = std::chrono::milliseconds(10);
    deps_.stream_gap = std::chrono::milliseconds(0);
    // Set before start(), so there is no moment at which the worker could take the message
    // unpaused.
    deps_.status->paused.store(true);
    // The test keeps its own pointer to the queue to send jobs, which is why it builds a worker
    // here and does not use worker().
    auto queue = std::make_shared<JobQueue>();
    AgentWorker w(deps_, queue);
    w.start();
    queue->send(ChatJob{"hello"});
    // 200 ms leaves room for about twenty polls at 10 ms. In that time no request may go out, and
    // a held task must not show as busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(server_.chat_requests().empty());
    EXPECT_FALSE(deps_.status->busy.load());

    deps_.status->paused.store(false);
    // Ends as soon as a run is listed, and gives up after 500 waits of 10 ms, about five seconds.
    // The assertion below then reports the missing run.
    for (int i = 0; i < 500 && deps_.runs->runs().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(deps_.runs->runs().size(), 1u);
    EXPECT_EQ(deps_.runs->runs()[0].outcome, logger::RunOutcome::Ok);
    w.stop();
}

// Three messages are sent, the first is held by the pause and two wait in the queue. Shutting down
// must drop those two without a trace in the runs, the requests or the saved chat.
TEST_F(AgentTurnTest, ShutdownStartsNoQueuedMessage) {
    deps_.clock = util::system_clock();
    deps_.pause_poll = std::chrono::milliseconds(10);
    deps_.status->paused.store(true);  // holds the first message so the others stay queued
    auto queue = std::make_shared<JobQueue>();
    AgentWorker w(deps_, queue);
    w.start();
    for (const char* text : {"first", "second", "third"}) queue->send(ChatJob{text});
    // Waits up to a second (200 times 5 ms) for the worker to take the first message. A size of 2
    // means it is in the worker's hands.
    for (int i = 0; i < 200 && queue->size() > 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(queue->size(), 2u);

    // The program's shutdown order: the queue, the turn, requests in flight, the worker.
    EXPECT_EQ(queue->shut_down(), 2u);
    // The queue is closed before this, so when the first message is let go the worker finds
    // nothing further to start. shut_down() returned 2, the number of messages it dropped.
    deps_.status->cancel_turn();
    deps_.model->abort_requests();
    w.stop();

    // The held message may or may not leave a run or a request, and these loops accept both. What
    // they rule out is any sign of the second and third.
    for (const auto& r : deps_.runs->runs()) EXPECT_EQ(r.goal, "first");
    for (const auto& req : server_.chat_requests()) {
        EXPECT_EQ(req.body.find("second"), std::string::npos);
        EXPECT_EQ(req.body.find("third"), std::string::npos);
    }
    const std::string saved = testing::read_text(dir_ / "conversation.json");
    EXPECT_EQ(saved.find("second"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("third"), std::string::npos) << saved;
    // A closed queue refuses new jobs and says so with false, so a sender can tell that its
    // message was not taken.
    EXPECT_FALSE(queue->send(ChatJob{"late"}));
}

// A pass lasts until the checker sends the work back. In each pass the open plan stops the first
// draft and lets the second through to the checker, so two passes give four drafts and two stops.
TEST_F(AgentTurnTest, PlanStopFiresOncePerPassAndAgainAfterASendBack) {
    model_.main(calls_message({{"set_plan", R"({"steps":["look","write"]})"}}));
    model_.main(text_message("Finished!"));          // plan open: stopped
    model_.main(text_message("Finished, really."));  // same pass: goes through
    model_.checker("CONTINUE: write the file");
    model_.main(text_message("Now done."));  // new pass: stopped again
    model_.main(text_message("Now done, for real."));
    model_.checker("DONE");
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "plan it", false);

    int stops = 0;
    for (const auto& m : conv) {
        if (m.role == llm::Role::System &&
            m.content->starts_with("STOP — your plan still has unfinished steps:\n")) {
            ++stops;
            // Both steps are listed as unfinished each time, because nothing in the script marks
            // one as done.
            EXPECT_THAT(*m.content, HasSubstr("1. look\n2. write\nFor each:"));
        }
    }
    EXPECT_EQ(stops, 2);
    EXPECT_EQ(result.final_answer, "Now done, for real.");
    // Three of the four drafts were turned down, and none of their words may have reached the
    // chat.
    EXPECT_EQ(streamed_text(), "Now done, for real.");
    auto plan_steps = step_texts(result.run_id, "plan");
    ASSERT_EQ(plan_steps.size(), 1u);
    // set_plan marks the first step as the current one with [>] and leaves the second open. The
    // stops themselves add no further plan entry to the record.
    EXPECT_EQ(plan_steps[0], "Plan:\n[>] 1. look\n[ ] 2. write\n");
}

// The reply says something was done, but the turn used no tool. The agent notices this itself and
// asks again, without spending a checker request on it.
TEST_F(AgentTurnTest, AClaimedActionWithoutToolsIsSentBackWithoutShowingTheDraft) {
    model_.main(text_message("I've set a reminder for 9am."));
    model_.main(text_message("Sorry, I cannot do that yet."));
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "remind me at 9", false);

    EXPECT_EQ(result.final_answer, "Sorry, I cannot do that yet.");
    EXPECT_EQ(streamed_text(), "Sorry, I cannot do that yet.");
    EXPECT_TRUE(model_.requests(Caller::Checker).empty());  // the cheap test decided
    // The sending-back counts as a problem, so the turn is reflected on afterwards.
    auto reflections = step_texts(result.run_id, "reflection");
    // The first entry is the sending-back. The second comes from the reflection afterwards, whose
    // default "[]" contains no lesson to store.
    ASSERT_EQ(reflections.size(), 2u);
    EXPECT_EQ(reflections[1], "nothing new worth remembering");
    EXPECT_THAT(
        reflections[0],
        StartsWith("verify: not done yet — you claimed to perform an action but used NO tools"));
    auto body =
        model_.requests(Caller::Reflection)[0].json()["messages"][1]["content"].get<std::string>();
    // The recorded reason is passed on word for word, so the reflection works from the same text
    // as the run record.
    EXPECT_THAT(body,
                HasSubstr("Problems/failures this run (learn to avoid these):\n" + reflections[0]));
    bool saw_action = false;
    for (const auto& e : recorder_->named("ruvo://action"))
        saw_action |= e.payload["text"] == "double-checking & finishing…";
    EXPECT_TRUE(saw_action);
}

// Draft one gets "Not yet", draft two gets "CONTINUE", and draft three is accepted without being
// checked because both send-backs are used up. The limit keeps a checker that is never content
// from holding the turn forever.
TEST_F(AgentTurnTest, CheckerVerdictsSendBackAtMostTwice) {
    model_.main(calls_message({{"read_file", R"({"path":"a"})"}}));
    model_.main(text_message("Draft one."));
    // A verdict need not begin with CONTINUE to send the work back. The text after the colon
    // becomes the reason, here "read b as well".
    model_.checker("Not yet: read b as well");
    model_.main(text_message("Draft two."));
    // With no reason given, the record falls back to "finish the remaining steps".
    model_.checker("CONTINUE");
    model_.main(text_message("Draft three."));
    model_.checker("CONTINUE: never satisfied");  // never asked: two send-backs are the limit
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "read a and b", false);

    EXPECT_EQ(model_.requests(Caller::Checker).size(), 2u);
    EXPECT_EQ(result.final_answer, "Draft three.");
    EXPECT_EQ(streamed_text(), "Draft three.");
    auto reflections = step_texts(result.run_id, "reflection");
    // At least two, since the reflection after the turn may add an entry of its own.
    ASSERT_GE(reflections.size(), 2u);
    EXPECT_EQ(reflections[0], "verify: not done yet — read b as well");
    EXPECT_EQ(reflections[1], "verify: not done yet — finish the remaining steps");
    // The checker sees the goal, the ledger and the draft.
    auto first =
        model_.requests(Caller::Checker)[0].json()["messages"][1]["content"].get<std::string>();
    // Compares the whole message, blank lines included. The ledger lines are built from the
    // recorded step texts, so the checker and the run file must use the same wording.
    EXPECT_EQ(first, "GOAL:\nread a and b\n\nCOMPLETE TOOL LEDGER:\nCALL " +
                         step_texts(result.run_id, "tool_call")[0] +
                         "\n  -> OK: " + step_texts(result.run_id, "tool_result")[0] +
                         "\n\n\nAGENT FINAL MESSAGE:\nDraft one.");
}

// The model wraps its JSON in chatter and sends five lessons. The array has to be found inside the
// text, and the first three are kept in their order.
TEST_F(AgentTurnTest, ReflectionStoresAtMostThreeLessonsFromProseAroundTheArray) {
    model_.main(calls_message({{"read_file", R"({"path":"bad"})"}}));
    model_.main(text_message("Could not read it."));
    std::string lessons = "Sure! Here they are: [";
    for (int i = 1; i <= 5; ++i) {
        if (i > 1) lessons += ",";
        // The raw strings join to objects such as {"kind":"skill","title":"Lesson 1","content":"Do
        // thing 1","tags":["x"],"importance":8}.
        lessons += R"({"kind":"skill","title":"Lesson )" + std::to_string(i) +
                   R"(","content":"Do thing )" + std::to_string(i) +
                   R"(","tags":["x"],"importance":8})";
    }
    lessons += "] Hope that helps.";
    model_.reflection(lessons);
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "read bad", false);

    auto notes = deps_.memory->list();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(step_texts(result.run_id, "memory"),
              (std::vector<std::string>{"learned [skill] Lesson 1", "learned [skill] Lesson 2",
                                        "learned [skill] Lesson 3"}));
    // The notes must be in the file too, not just in the store's memory.
    auto stored = util::read_json_file(dir_ / "memory.json").value();
    EXPECT_EQ(stored.size(), 3u);
    // The failure is listed for the reflection with the tool's name.
    auto body =
        model_.requests(Caller::Reflection)[0].json()["messages"][1]["content"].get<std::string>();
    EXPECT_THAT(body, HasSubstr("tool `read_file` FAILED: "));
}

// With no tool used and no action claimed there is nothing to verify or learn from, so a greeting
// costs a single model request.
TEST_F(AgentTurnTest, AChatOnlyTurnIsNotReflectedOrChecked) {
    model_.main(text_message("Hi there!"));
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    worker().run_turn(conv, "hello", false);
    EXPECT_TRUE(model_.requests(Caller::Reflection).empty());
    EXPECT_TRUE(model_.requests(Caller::Checker).empty());
}

TEST_F(AgentTurnTest, RequestsCarryPromptDateRecallAndTheCatalogue) {
    // Stored before the turn so that recall has something to find. The note shares the word
    // "coffee" with the question.
    deps_.memory->add("preference", "Coffee", "the user drinks espresso", {}, 7);
    model_.main(text_message("Espresso it is."));
    // handle() works on the worker's own conversation and saves it, whereas run_turn uses the
    // vector the caller passes in.
    worker().handle(ChatJob{"what coffee do I like"});

    // A local copy, because msgs below is a reference into it.
    auto req = model_.requests(Caller::Main).at(0).json();
    const auto& msgs = req["messages"];
    // The order is system prompt, recalled notes, date and time, then the user's message. With an
    // empty memory the second one is absent, as the scheduled run's three messages show.
    ASSERT_EQ(msgs.size(), 4u);
    EXPECT_EQ(msgs[0]["content"], worker().system_prompt());
    EXPECT_EQ(msgs[1]["content"],
              "Relevant things you remember from past sessions:\n"
              "- [preference] Coffee: the user drinks espresso\n");
    EXPECT_THAT(msgs[2]["content"].get<std::string>(), StartsWith("Current local date/time is "));
    EXPECT_EQ(msgs[3], (Json{{"role", "user"}, {"content", "what coffee do I like"}}));
    // Adding a tool to the set or removing one changes this number, so it has to be updated along
    // with the tools.
    EXPECT_EQ(req["tools"].size(), 34u);
    EXPECT_EQ(req["tools"], deps_.registry->catalogue());
    EXPECT_EQ(req["tool_choice"], "auto");

    // The chat is saved without system messages, and the history shows both lines.
    auto saved = util::read_json_file(dir_ / "conversation.json").value();
    // The request had three system messages, but just the user's line and the reply are saved.
    // Prompt, recall and date are put together again for each request.
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1], (Json{{"role", "assistant"}, {"content", "Espresso it is."}}));
    auto history = deps_.status->history.entries();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].content, "Espresso it is.");
    // Both run files exist.
    auto runs = deps_.runs->runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "logs" / ("run-" + runs[0].id + ".json")));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "logs" / ("run-" + runs[0].id + ".md")));
}

// A normal chat comes first so that there is a conversation to disturb. The scheduled job then has
// to leave both the copy in memory and the saved file exactly as they were.
TEST_F(AgentTurnTest, AScheduledRunLeavesTheChatConversationAlone) {
    model_.main(text_message("Earlier reply."));
    worker().handle(ChatJob{"first"});
    auto before = worker().conversation();
    auto file_before = testing::read_text(dir_ / "conversation.json");

    model_.main(text_message("Stretched!"));
    worker().handle(ScheduledJob{"remind me to stretch"});

    EXPECT_EQ(worker().conversation(), before);
    EXPECT_EQ(testing::read_text(dir_ / "conversation.json"), file_before);
    auto req = model_.requests(Caller::Main).back().json();
    // "first" and "Earlier reply." are not among the three, so the chat is not sent along with the
    // scheduled task either.
    ASSERT_EQ(req["messages"].size(), 3u);  // prompt, date, scheduled user message
    EXPECT_EQ(req["messages"][2]["content"],
              "[Scheduled task firing automatically — do it now, then briefly report what you did] "
              "remind me to stretch");
    // Entries 0 and 1 are the earlier chat. The scheduled task does appear in the visible history,
    // although it stays out of the conversation the model gets.
    EXPECT_EQ(deps_.status->history.entries()[2].content, "⏰ remind me to stretch");
    EXPECT_EQ(deps_.runs->runs().back().goal, "[scheduled] remind me to stretch");
}

TEST_F(AgentTurnTest, WithoutAKeyTheTurnAnswersWithTheFixedReplyAndRecordsAnError) {
    deps_.status->has_key.store(false);
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "hello", false);

    // The link and the prefix come from key_page and key_prefix in SetUp, so a change there has to
    // be made here too.
    const std::string expected =
        "I don't have an API key yet 🔑 — grab a FREE one at https://keys.example/, then just paste "
        "it to me "
        "here (it starts with `nvapi-`) and I'll save it. 🐾";
    EXPECT_EQ(streamed_text(), expected);
    EXPECT_TRUE(server_.chat_requests().empty());
    EXPECT_EQ(result.outcome, logger::RunOutcome::Error);
    auto file = run_file(result.run_id);
    EXPECT_EQ(file["outcome"], "error");
    // The fixed reply is shown and recorded as a "final" step, but it does not count as an answer
    // from the model, so finalAnswer stays null.
    EXPECT_TRUE(file["finalAnswer"].is_null());
    EXPECT_EQ(step_texts(result.run_id, "final"), (std::vector<std::string>{expected}));
}

// A model server on this machine needs no key: the turn asks it as usual.
TEST_F(AgentTurnTest, ALocalModelServiceWorksWithoutAKey) {
    // The same missing key as in the test above. key_optional alone decides that the model is
    // asked all the same.
    deps_.status->has_key.store(false);
    deps_.key_optional = true;
    model_.main(text_message("Hi from a local model"));
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "hello", false);
    EXPECT_EQ(result.outcome, logger::RunOutcome::Ok);
    EXPECT_EQ(streamed_text(), "Hi from a local model");
    EXPECT_EQ(server_.chat_requests().size(), 1u);
}

TEST_F(AgentTurnTest, AFailingModelEndsTheTurnWithTheProblemText) {
    // Takes the place of the responder that ScriptedModel installed, so the scripted queues play
    // no part and each request gets the 503.
    server_.set_responder(
        [](const RecordedRequest&) { return ScriptedReply{.status = 503, .body = "down"}; });
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "hello", false);
    EXPECT_EQ(result.outcome, logger::RunOutcome::Error);
    // The text is put together from the model's name, the HTTP status and the response body
    // "down", so the user sees what the server said.
    EXPECT_EQ(
        streamed_text(),
        "Oof, I ran into a problem: NVIDIA NIM test-model returned 503 Service Unavailable: down");
    auto errors = step_texts(result.run_id, "error");
    ASSERT_EQ(errors.size(), 1u);
}

// This reply arrives whole, so the agent cuts it into pieces itself. The double space gives a
// piece that is just a space, and joining the four pieces gives back the exact text.
TEST_F(AgentTurnTest, StreamedRepliesSplitAfterEverySpaceAndEndWithDone) {
    model_.main(text_message("one two  three"));
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    worker().run_turn(conv, "count", false);
    std::vector<std::string> deltas;
    std::string id;
    bool done = false;
    for (const auto& e : recorder_->named("ruvo://chat")) {
        if (e.payload.contains("delta")) {
            deltas.push_back(e.payload["delta"]);
            id = e.payload["id"];
        } else if (e.payload.value("done", false)) {
            // The closing event has to carry the id of the deltas before it, otherwise the chat
            // could not tell which bubble is finished.
            done = e.payload["id"] == id;
        }
    }
    EXPECT_EQ(deltas, (std::vector<std::string>{"one ", "two ", " ", "three"}));
    EXPECT_TRUE(done);
    // The pieces were paced 6 ms apart on the clock.
    EXPECT_EQ(clock_->sleeps().size(), 4u);
}

// A model server that streams: its words reach the chat while it is still writing, a bubble
// of words before tool calls keeps them, and the answer is not typed out a second time.
TEST_F(AgentTurnTest, StreamedWordsReachTheChatWhileTheModelIsStillWriting) {
    // The first reply has both words and a call, so its words form a bubble of their own before
    // the tool runs.
    Json calls = calls_message({{"read_file", R"({"path":"a.txt"})"}});
    calls["content"] = "Let me look.";
    // Pushed to the server directly and not through model_, whose queues hold plain messages and
    // always answer with a whole completion.
    server_.push(FakeModelServer::streamed(calls, 2));
    ScriptedReply answer = FakeModelServer::streamed(text_message("All read, thanks."), 3);
    // The second-to-last chunk. Holding the reply there keeps it unfinished while the earlier
    // words are already on their way.
    const std::size_t finish = answer.chunks.size() - 2;
    std::atomic<bool> words_before_end{false};
    // Runs on the server's side while run_turn is busy on the test thread, which is why the flag
    // is atomic. It holds the reply until the words show up or 500 tries of 10 ms have passed, so
    // an agent that waits for the whole reply fails the test and does not hang it.
    answer.before_chunk = [&](std::size_t i) {
        if (i != finish) return;
        for (int tries = 0; tries < 500 && !words_before_end; ++tries) {
            for (const auto& e : recorder_->named("ruvo://chat"))
                if (e.payload.value("delta", "").starts_with("All")) words_before_end = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    server_.push(answer);
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys")};
    auto result = worker().run_turn(conv, "read a.txt", false);

    EXPECT_TRUE(words_before_end.load());
    EXPECT_EQ(result.outcome, logger::RunOutcome::Ok);
    EXPECT_EQ(result.final_answer, "All read, thanks.");
    EXPECT_EQ(tool_runs_.load(), 1);
    EXPECT_EQ(step_texts(result.run_id, "final"), (std::vector<std::string>{"All read, thanks."}));
    EXPECT_EQ(conv.back().content, "All read, thanks.");

    // Per chat line: its streamed words, then its closing text.
    std::map<std::string, std::string> words, closing;
    for (const auto& e : recorder_->named("ruvo://chat")) {
        if (e.payload["role"] != "assistant") continue;
        const std::string id = e.payload["id"];
        if (e.payload.contains("delta")) words[id] += e.payload["delta"].get<std::string>();
        if (e.payload.value("done", false)) closing[id] = e.payload.value("content", "<none>");
    }
    ASSERT_EQ(words.size(), 2u);
    std::set<std::string> shown;
    for (const auto& [id, text] : words) {
        // The closing text must equal the words streamed under the same id. A second typing of the
        // answer in the same bubble would double those words and break this.
        EXPECT_EQ(closing[id], text);
        shown.insert(text);
    }
    EXPECT_EQ(shown, (std::set<std::string>{"Let me look.", "All read, thanks."}));
    // Words that were streamed live need no artificial pacing, so the clock must have recorded no
    // wait, unlike the four for the reply that came whole.
    EXPECT_TRUE(clock_->sleeps().empty());  // nothing was paced out again
}

}  // namespace
}  // namespace ruvo::agent
