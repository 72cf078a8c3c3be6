// Reading JSON with the nesting bound against the parser alone, on the largest texts the
// program reads often: a model reply carrying a long answer and tool calls, and a memory store.
#include <benchmark/benchmark.h>

#include <string>

#include "util/json_io.hpp"

namespace {

using ruvo::util::Json;

std::string model_reply() {
    Json choice = Json::object();
    choice["message"]["role"] = "assistant";
    choice["message"]["content"] = std::string(200000, 'x') + " [brackets {in} text] \"quoted\"";
    Json calls = Json::array();
    for (int i = 0; i < 50; ++i) {
        calls.push_back({{"id", "call_" + std::to_string(i)},
                         {"type", "function"},
                         {"function",
                          {{"name", "write_file"},
                           {"arguments", R"({"path":"/tmp/a.txt","content":"[{}]"})"}}}});
    }
    choice["message"]["tool_calls"] = calls;
    Json reply = {{"id", "r1"}, {"choices", Json::array({choice})}};
    return reply.dump();
}

std::string memory_store() {
    Json notes = Json::array();
    for (int i = 0; i < 5000; ++i) {
        notes.push_back(
            {{"id", std::to_string(i)},
             {"text", "the user prefers short answers about topic " + std::to_string(i)},
             {"tags", Json::array({"pref", "style"})},
             {"created_ms", 1767225600000 + i}});
    }
    return notes.dump(2);
}

void parse_only(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        Json j = Json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_bounded(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        Json j = ruvo::util::parse_json(text);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const std::string kReply = model_reply();
const std::string kStore = memory_store();

}  // namespace

BENCHMARK_CAPTURE(parse_only, model_reply, kReply);
BENCHMARK_CAPTURE(parse_bounded, model_reply, kReply);
BENCHMARK_CAPTURE(parse_only, memory_store, kStore);
BENCHMARK_CAPTURE(parse_bounded, memory_store, kStore);
BENCHMARK_MAIN();
