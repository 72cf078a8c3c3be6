// The agent's own work per step, without the model's time: trim the context, serialise the
// request (conversation plus the tool catalogue), read an instant reply, record the steps.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "agent/conversation.hpp"
#include "agent/tool_set.hpp"
#include "llm/chat_message.hpp"
#include "logger/run_log.hpp"
#include "util/json_io.hpp"

namespace {

using ruvo::llm::ChatMessage;
using ruvo::util::Json;

// 40 messages, about 23,000 estimated tokens: a long chat with sizeable tool output.
std::vector<ChatMessage> long_conversation() {
    // The estimate is bytes / 4 plus 8 per message, so these 6000 bytes count as 1508 tokens.
    std::vector<ChatMessage> conv = {ChatMessage::system(std::string(6000, 's'))};
    const std::string words =
        "The quarterly report lists revenue, costs and head count per region. ";
    // The size is tested only between rounds of four messages: 1 + 10 * 4 = 41, so ten rounds run
    // and the list ends one message over.
    for (int i = 0; conv.size() < 40; ++i) {
        conv.push_back(ChatMessage::user("Please look at report " + std::to_string(i)));
        // The id must match the one given to the tool message below, which is how an answer is
        // paired with its call.
        conv.push_back(
            ChatMessage::assistant(std::nullopt, {{"call_" + std::to_string(i),
                                                   "function",
                                                   {"read_file", R"({"path":"/home/u/r.txt"})"}}}));
        // The sentence has 69 bytes, so 125 copies give 8625 bytes, or 2164 estimated tokens for
        // each tool output.
        std::string out;
        while (out.size() < 8600) out += words;
        conv.push_back(ChatMessage::tool(out, "call_" + std::to_string(i), "read_file"));
        conv.push_back(
            ChatMessage::assistant("Summary of report " + std::to_string(i) + ": all fine."));
    }
    // Drops the tenth summary, so the conversation ends on a tool output, as it does when the
    // model is called in the middle of a task.
    conv.resize(40);
    return conv;
}

void BM_StepOverhead(benchmark::State& state) {
    const auto base = long_conversation();
    // Built once outside the loop: the timing covers serialising the catalogue, not building the
    // tools.
    const Json tools = ruvo::agent::make_tool_registry({})->catalogue();
    const std::string reply_body =
        R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a.txt\"}"}}]}}]})";
    auto dir = std::filesystem::temp_directory_path() / "ruvo-step-bench";
    auto store = std::make_shared<ruvo::logger::RunStore>(dir / "logs");
    ruvo::util::EventBus bus;
    ruvo::logger::RunRecorder rec("benchmark goal", store, bus, ruvo::util::system_clock());
    // About 23,700, just under the turn limit of 24,000, so trim_for_turn makes its full estimate
    // and then returns without cutting.
    state.counters["est_tokens"] = static_cast<double>(ruvo::agent::estimate_tokens(base));
    for (auto _ : state) {
        state.PauseTiming();
        // trim_for_turn works in place, so each step needs its own copy; the timer is paused to
        // leave the copying out.
        auto conv = base;  // each step starts from the same near-limit context
        state.ResumeTiming();
        ruvo::agent::trim_for_turn(conv);
        std::string wire = ruvo::llm::chat_request_body("m", conv, tools);
        Json parsed = Json::parse(reply_body);
        auto reply = ruvo::llm::reply_from_message(parsed["choices"][0]["message"], "m");
        rec.record(ruvo::logger::StepKind::ToolCall, "Reading the file a.txt",
                   std::string("read_file"));
        rec.record(ruvo::logger::StepKind::ToolResult, "Read it (12 chars)",
                   std::string("read_file"), true, 3);
        // Nothing else reads the two results, and without this the compiler could drop the work
        // that makes them.
        benchmark::DoNotOptimize(wire);
        benchmark::DoNotOptimize(reply);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StepOverhead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
