// Whole turns against model servers with a 4,096-token window, one of each kind: each says its
// window in its own way (or only when refusing), counts prompts with its own tokenizer, and
// refuses (or, like Ollama, silently cuts) a prompt that does not fit. With the real system
// prompt, the real tool catalogue and a history holding a long tool result, the agent still
// does a two-step task: write a file, then say so.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "agent/prompt.hpp"
#include "agent/tool_set.hpp"
#include "agent/worker.hpp"
#include "event_recorder.hpp"
#include "fake_http_server.hpp"
#include "llm/context_windows.hpp"
#include "llm/local_servers.hpp"
#include "test_support.hpp"
#include "util/file_io.hpp"

namespace ruvo::agent {
namespace {

using testing::FakeHttpServer;
using testing::FakeModelServer;
using testing::RecordedRequest;
using testing::ScriptedReply;
using util::Json;

constexpr std::size_t kWindow = 4096;
constexpr std::size_t kOllamaDefault = 2048;  // what Ollama's own endpoint gives unasked
constexpr const char* kModel = "small-model";

enum class Kind { LmStudio, LlamaCpp, Vllm, Ollama, Silent };

// A server of one kind, its model doing one small job.
class WindowedServer : public FakeHttpServer {
  public:
    WindowedServer(Kind kind, std::string file) : kind_(kind), file_(std::move(file)) {
        set_responder([this](const RecordedRequest& r) { return answer(r); });
    }

    // The server's own count of a request's prompt: its tokenizer takes 3.6 bytes a token,
    // fewer than the agent's estimate assumes.
    static std::size_t count(const Json& body) {
        std::size_t bytes = body.value("messages", Json::array()).dump().size();
        if (body.contains("tools")) bytes += body["tools"].dump().size();
        return static_cast<std::size_t>(std::ceil(static_cast<double>(bytes) / 3.6));
    }

    // The chat requests the model answered, as sent.
    std::vector<Json> answered() const {
        std::lock_guard lock(mu_);
        return answered_;
    }
    // Those that came to Ollama's own endpoint.
    std::vector<Json> answered_natively() const {
        std::lock_guard lock(mu_);
        return native_;
    }

  private:
    ScriptedReply json(const Json& j) const { return ScriptedReply{.body = j.dump()}; }

    ScriptedReply answer(const RecordedRequest& r) {
        if (r.path == "/v1/models") {
            Json m = {{"id", kModel}, {"object", "model"}};
            if (kind_ == Kind::Vllm) m["max_model_len"] = kWindow;
            return json({{"object", "list"}, {"data", Json::array({m})}});
        }
        if (r.path == "/api/v0/models" && kind_ == Kind::LmStudio)
            return json({{"data", Json::array({{{"id", kModel},
                                                {"max_context_length", 32768},
                                                {"loaded_context_length", kWindow}}})}});
        if (r.path == "/props" && kind_ == Kind::LlamaCpp)
            return json({{"default_generation_settings", {{"n_ctx", kWindow}}}});
        // A model of 32 layers with 8 key-value heads of 128: 128 KiB of cache a token.
        if (r.path == "/api/show" && kind_ == Kind::Ollama)
            return json({{"model_info",
                          {{"general.architecture", "llama"},
                           {"llama.context_length", 131072},
                           {"llama.block_count", 32},
                           {"llama.embedding_length", 4096},
                           {"llama.attention.head_count", 32},
                           {"llama.attention.head_count_kv", 8}}}});
        if (r.path == "/api/ps" && kind_ == Kind::Ollama) {
            if (!loaded_) return json({{"models", Json::array()}});
            return json(
                {{"models", Json::array({{{"name", kModel}, {"context_length", kWindow}}})}});
        }
        // Ollama's own endpoint runs the model with the window the request asks for.
        if (r.path == "/api/chat" && kind_ == Kind::Ollama) return chat(r.json(), true);
        if (r.path != "/v1/chat/completions")
            return ScriptedReply{.status = 404, .body = "not found", .content_type = "text/plain"};
        return chat(r.json(), false);
    }

  public:
    // Ollama loads a model on its first request: until then /api/ps does not list it.
    void unload() { loaded_ = false; }

  private:
    ScriptedReply chat(const Json& body, bool native) {
        loaded_ = true;
        const std::size_t prompt = count(body);
        bool tools_seen = body.contains("tools");
        const std::size_t window =
            native ? body["options"].value("num_ctx", kOllamaDefault) : kWindow;
        const std::size_t reply =
            native ? body["options"].value("num_predict", 0) : body.value("max_tokens", 0);
        const bool counts_reply = kind_ == Kind::Vllm || kind_ == Kind::Silent;
        const bool too_long = prompt + (counts_reply ? reply : 0) > window;
        Json messages = body.value("messages", Json::array());
        if (too_long) {
            switch (kind_) {
                case Kind::LmStudio:
                    return ScriptedReply{
                        .status = 400,
                        .body = Json{{"error",
                                      "Trying to keep the first " + std::to_string(prompt) +
                                          " tokens when context the overflows. However, the model "
                                          "is loaded with context length of 4096"}}
                                    .dump()};
                case Kind::LlamaCpp:
                    return ScriptedReply{
                        .status = 400,
                        .body = Json{{"error",
                                      {{"code", 400},
                                       {"message",
                                        "the request exceeds the available context "
                                        "size, try increasing it"},
                                       {"type", "exceed_context_size_error"},
                                       {"n_prompt_tokens", prompt},
                                       {"n_ctx", kWindow}}}}
                                    .dump()};
                case Kind::Vllm:
                case Kind::Silent:
                    return ScriptedReply{
                        .status = 400,
                        .body = Json{{"object", "error"},
                                     {"message",
                                      "This model's maximum context length is 4096 "
                                      "tokens. However, you requested " +
                                          std::to_string(prompt + reply) + " tokens."}}
                                    .dump()};
                case Kind::Ollama:
                    // Ollama keeps the end of an overlong prompt and says nothing: the system
                    // prompt and the tools at its start are gone.
                    messages = Json::array({messages.back()});
                    tools_seen = false;
                    break;
            }
        }
        {
            std::lock_guard lock(mu_);
            (native ? native_ : answered_).push_back(body);
        }
        const bool tools = tools_seen;
        bool knows_task = false;  // the task's user message reached the model
        bool answered = false;    // a tool result after it
        for (const auto& m : messages) {
            if (m.value("role", "") == "user") {
                knows_task = m.value("content", "").find(file_) != std::string::npos;
                answered = false;
            }
            if (m.value("role", "") == "tool") answered = true;
        }
        Json message = {{"role", "assistant"}, {"content", "DONE"}};
        if (tools && knows_task && !answered) {
            Json offered = Json::array();
            bool can_write = false;
            for (const auto& t : body["tools"]) can_write |= t["function"]["name"] == "write_file";
            if (can_write)
                message = {
                    {"role", "assistant"},
                    {"content", nullptr},
                    {"tool_calls",
                     Json::array({{{"id", "call_1"},
                                   {"type", "function"},
                                   {"function",
                                    {{"name", "write_file"},
                                     {"arguments",
                                      Json{{"path", file_}, {"content", "hello"}}.dump()}}}}})}};
        } else if (tools && knows_task) {
            message["content"] = "Saved the note.";
        } else if (tools) {
            message["content"] = "Hello! How can I help?";
        }
        if (native) return native_reply(message, prompt);
        return ScriptedReply{.body = FakeModelServer::completion(message, prompt, kModel)};
    }

    // The same message as Ollama streams it: the text in pieces, whole calls with their
    // arguments as objects, the counts on the last line.
    static ScriptedReply native_reply(const Json& message, std::size_t prompt) {
        std::string lines;
        auto line = [&](Json m, bool done) {
            Json chunk = {{"model", kModel}, {"message", std::move(m)}, {"done", done}};
            if (done) {
                chunk["done_reason"] = "stop";
                chunk["prompt_eval_count"] = prompt;
                chunk["eval_count"] = 9;
            }
            lines += chunk.dump() + "\n";
        };
        if (message.contains("tool_calls")) {
            Json calls = Json::array();
            for (const auto& c : message["tool_calls"])
                calls.push_back({{"function",
                                  {{"name", c["function"]["name"]},
                                   {"arguments",
                                    Json::parse(c["function"]["arguments"].get<std::string>())}}}});
            line({{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}, false);
        } else {
            const std::string text = message["content"];
            const std::size_t half = text.size() / 2;
            line({{"role", "assistant"}, {"content", text.substr(0, half)}}, false);
            line({{"role", "assistant"}, {"content", text.substr(half)}}, false);
        }
        line({{"role", "assistant"}, {"content", ""}}, true);
        return ScriptedReply{.body = lines, .content_type = "application/x-ndjson"};
    }

    Kind kind_;
    std::string file_;
    mutable std::mutex mu_;
    std::vector<Json> answered_;
    std::vector<Json> native_;
    std::atomic<bool> loaded_{true};
};

// A history from earlier chats: an exchange with a long tool result, then a short one.
std::vector<llm::ChatMessage> earlier_chats(const std::string& system) {
    using llm::ChatMessage;
    llm::ToolCall read{.id = "old_1", .function = {"read_file", R"({"path":"/var/log/big.log"})"}};
    return {ChatMessage::system(system),
            ChatMessage::user("what does the big log say?"),
            ChatMessage::assistant(std::nullopt, {read}),
            ChatMessage::tool(std::string(20000, 'x'), "old_1", "read_file"),
            ChatMessage::assistant("It is mostly x."),
            ChatMessage::user("thanks, and what is 2+2?"),
            ChatMessage::assistant("4.")};
}

class ContextFit : public ::testing::Test {
  protected:
    struct Outcome {
        TurnResult result;
        std::vector<Json> answered;
        std::vector<Json> native;  // the requests sent to Ollama's own endpoint
        std::vector<std::string> notices;
        std::size_t window = 0;
        std::string source;
        double ratio = 1.0;
    };

    // `free_memory`: what the machine has available, in bytes.
    Outcome run(Kind kind, bool fit, std::uint64_t free_memory = 1ull << 30, bool loaded = true) {
        const std::string file = (dir_ / "note.txt").string();
        WindowedServer server(kind, file);
        if (!loaded) server.unload();
        auto clock = std::make_shared<util::ManualClock>();
        AgentDeps deps;
        const llm::LocalServer local{kind == Kind::Ollama     ? "Ollama"
                                     : kind == Kind::LmStudio ? "LM Studio"
                                     : kind == Kind::LlamaCpp ? "llama.cpp"
                                     : kind == Kind::Vllm     ? "vLLM"
                                                              : "Some server",
                                     "127.0.0.1", server.port()};
        deps.model = std::make_shared<llm::ModelClient>(
            llm::ModelClientConfig{.base_url = local.base_url(),
                                   .models = {kModel},
                                   .free_memory = [free_memory] { return free_memory; }},
            clock);
        // What discovery does when it finds the server.
        auto found = llm::probe_local_servers({local});
        EXPECT_TRUE(found.has_value());
        if (found) {
            if (auto w = llm::probe_context_window(local, kModel, found->listing))
                deps.model->set_context_window(kModel, *w);
        }
        deps.key_optional = true;
        deps.status = std::make_shared<AgentStatus>();
        deps.plan = std::make_shared<PlanStore>();
        deps.memory = memory::MemoryStore::load(dir_ / "memory.json", clock);
        deps.runs = std::make_shared<logger::RunStore>(dir_ / "logs");
        deps.events = std::make_shared<util::EventBus>();
        deps.clock = clock;
        deps.data_dir = dir_.path();
        deps.registry = make_tool_registry(
            {.plan = deps.plan, .memory = deps.memory, .clock = clock}, &deps.tool_groups);
        deps.fit_context = fit;
        testing::EventRecorder recorder(*deps.events);

        AgentWorker worker(deps, std::make_shared<JobQueue>());
        auto conv = earlier_chats(system_prompt(true, deps.host));
        Outcome out;
        out.result = worker.run_turn(conv, "Write hello into " + file, false);
        out.answered = server.answered();
        out.native = server.answered_natively();
        for (const auto& e : recorder.named("ruvo://chat")) {
            const std::string text = e.payload.value("content", "");
            if (text.find("OLLAMA_CONTEXT_LENGTH") != std::string::npos)
                out.notices.push_back(text);
        }
        out.window = deps.model->context_window(kModel).value_or(llm::ContextWindow{}).tokens;
        out.source = deps.model->context_window(kModel).value_or(llm::ContextWindow{}).source;
        out.ratio = deps.model->token_ratio(kModel);
        return out;
    }

    std::string written() const {
        auto text = util::read_file(dir_ / "note.txt");
        return text ? *text : "<missing>";
    }

    testing::TempDir dir_;
};

class ContextFitTest : public ContextFit, public ::testing::WithParamInterface<Kind> {};

TEST_P(ContextFitTest, AFourThousandTokenWindowGetsRequestsThatFitAndTheTaskIsDone) {
    const Kind kind = GetParam();
    const Outcome out = run(kind, /*fit=*/true);
    EXPECT_EQ(out.result.outcome, logger::RunOutcome::Ok);
    EXPECT_EQ(written(), "hello");
    EXPECT_EQ(out.window, kWindow);
    // The server's counts were seen: later estimates are scaled by them.
    EXPECT_GT(out.ratio, 1.0);

    const std::string head = system_prompt(true, {}).substr(0, 1500);
    ASSERT_FALSE(out.answered.empty());
    std::size_t main_requests = 0;
    for (const Json& body : out.answered) {
        const Json& msgs = body["messages"];
        EXPECT_EQ(FakeModelServer::conversation_fault(body), std::nullopt);
        // The completion check and the reflection fit too.
        EXPECT_LE(WindowedServer::count(body) + 256, kWindow);
        if (!body.contains("tools")) continue;
        // Once the server's count of a prompt was seen, the reply's room is exact as well.
        if (main_requests++ > 0) {
            EXPECT_LE(WindowedServer::count(body) + body.value("max_tokens", 0), kWindow);
        }
        // The system prompt's head always goes.
        EXPECT_TRUE(msgs[0]["content"].get<std::string>().starts_with(head));
        for (const auto& m : msgs) {
            // The old exchange's long result left the request, or was capped.
            if (m.value("role", "") == "tool") {
                EXPECT_LT(m.value("content", "").size(), 4000u);
            }
        }
    }
    EXPECT_EQ(main_requests, 2u);
    // The main requests offered fewer tools than the catalogue, write_file among them.
    const Json& first = out.answered.front();
    ASSERT_TRUE(first.contains("tools"));
    std::vector<std::string> offered;
    for (const auto& t : first["tools"]) offered.push_back(t["function"]["name"]);
    EXPECT_LT(offered.size(), make_tool_registry({})->catalogue().size());
    EXPECT_NE(std::find(offered.begin(), offered.end(), "write_file"), offered.end());
    EXPECT_EQ(std::find(offered.begin(), offered.end(), "click"), offered.end());

    // Only Ollama cuts without a word, so only there the chat says what to change, once: this
    // machine (1 GiB free) cannot hold the larger window, so none is asked for.
    EXPECT_EQ(out.notices.size(), kind == Kind::Ollama ? 1u : 0u);
    EXPECT_TRUE(out.native.empty());
}

// With the memory for it, Ollama is asked for the window the request needs through its own
// endpoint: nothing is left out, the whole catalogue goes, the chat has nothing to tell.
TEST_F(ContextFit, OllamaIsAskedForTheWindowWhenTheMachineHasTheMemory) {
    const Outcome out = run(Kind::Ollama, /*fit=*/true, /*free_memory=*/16ull << 30);
    EXPECT_EQ(out.result.outcome, logger::RunOutcome::Ok);
    EXPECT_EQ(written(), "hello");
    EXPECT_TRUE(out.notices.empty());
    EXPECT_TRUE(out.answered.empty()) << "a request went to the compatible endpoint";
    ASSERT_FALSE(out.native.empty());
    EXPECT_GT(out.window, kWindow);
    EXPECT_EQ(out.window % 8192, 0u);
    const std::size_t catalogue = make_tool_registry({})->catalogue().size();
    std::size_t main_requests = 0;
    for (const Json& body : out.native) {
        const std::size_t num_ctx = body["options"]["num_ctx"];
        EXPECT_EQ(num_ctx, out.window);
        EXPECT_LE(WindowedServer::count(body) + 256, num_ctx);
        if (!body.contains("tools")) continue;
        // Once the server's count was seen, the reply's room is exact as well.
        if (main_requests++ > 0) {
            EXPECT_LE(WindowedServer::count(body) + body["options"].value("num_predict", 0),
                      num_ctx);
        }
        EXPECT_EQ(body["tools"].size(), catalogue);
        EXPECT_EQ(body["messages"][0]["content"], system_prompt(true, {}));
        for (const auto& m : body["messages"]) {
            // The tool result names its tool, as Ollama's own form has it.
            if (m.value("role", "") == "tool") {
                EXPECT_TRUE(m.contains("tool_name"));
            }
        }
    }
    EXPECT_EQ(main_requests, 2u);
}

// A model Ollama had not loaded when it was found is taken to have Ollama's default window;
// once it answered, the loaded model's own entry says what it really runs with.
TEST_F(ContextFit, AnOllamaModelLoadedByTheFirstRequestHasItsWindowReadAgain) {
    const Outcome out = run(Kind::Ollama, true, 1ull << 30, /*loaded=*/false);
    EXPECT_EQ(written(), "hello");
    EXPECT_EQ(out.window, kWindow);
    EXPECT_EQ(out.source, "Ollama /api/ps");
}

// Half the free memory is the most a larger window may take: 12,288 more tokens of 128 KiB
// are 1.5 GiB, so 3 GiB free is just enough and 2 GiB not.
TEST_F(ContextFit, AWindowIsAskedForOnlyWhenItsCacheFitsInHalfTheFreeMemory) {
    EXPECT_FALSE(run(Kind::Ollama, true, 3ull << 30).native.empty());
    EXPECT_TRUE(run(Kind::Ollama, true, 2ull << 30).native.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContextFitTest,
                         ::testing::Values(Kind::LmStudio, Kind::LlamaCpp, Kind::Vllm, Kind::Ollama,
                                           Kind::Silent),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Kind::LmStudio:
                                     return "LmStudio";
                                 case Kind::LlamaCpp:
                                     return "LlamaCpp";
                                 case Kind::Vllm:
                                     return "Vllm";
                                 case Kind::Ollama:
                                     return "Ollama";
                                 case Kind::Silent:
                                     return "OnlyInItsRefusal";
                             }
                             return "?";
                         });

// Without the fitting, the same requests are refused (or, on Ollama, lose the task): the
// fault the fitting mends.
TEST_F(ContextFit, WithoutFittingTheTaskFails) {
    for (Kind kind : {Kind::Vllm, Kind::Ollama}) {
        const Outcome out = run(kind, /*fit=*/false);
        EXPECT_EQ(written(), "<missing>");
        if (kind == Kind::Vllm) {
            EXPECT_EQ(out.result.outcome, logger::RunOutcome::Error);
        }
    }
}

}  // namespace
}  // namespace ruvo::agent
