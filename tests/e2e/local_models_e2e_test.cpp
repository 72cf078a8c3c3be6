// The real program with no key, against servers that behave like the local kinds: found by
// the start-up search or given by address, each runs a two-step task (write a file, then
// answer) to its end.

#include <gtest/gtest.h>
#include <signal.h>

#include "bridge_session.hpp"
#include "local_model_server.hpp"
#include "test_support.hpp"
#include "util/json_io.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using testing::CallForm;
using testing::LocalModelServer;
using testing::LocalServerKind;
using util::Json;

// The server takes a free port and is destroyed on return, so nothing of the test listens on the
// number that is handed back.
int closed_port() {
    testing::FakeHttpServer gone;
    return gone.port();
}

class LocalModelsE2E : public testing::BridgeFixture {
  protected:
    // The same path goes to the model server, as the file its tool call writes, and to run_task(),
    // which reads it back.
    std::string file() const { return (home_ / "notes.txt").string(); }

    // Starts the program with no key; `env` says where the model service is.
    void start_without_key(std::map<std::string, std::string> env) {
        // emplace keeps a value the caller already set, so a test can name its own vision model;
        // start() then lays the result over the fixture's defaults.
        env.emplace("RUVO_MODELS", "local-model");
        env.emplace("RUVO_VISION_MODELS", "local-model");
        start(env);
    }

    // Waits until the history has grown past `before` lines, its last is `text` and the agent
    // is idle.
    bool wait_for_answer(const std::string& text, std::size_t before = 0,
                         std::chrono::seconds limit = 30s) {
        // The size is tested first, so back() is never called on an empty history. Idle is
        // required as well, because the answer may be in the history while the turn is still
        // finishing.
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            const Json history = ok_json("ruvo_get_history");
            if (history.size() > before && history.back()["content"] == text &&
                ok_json("ruvo_get_status")["busy"] == false)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // The task runs to its end: the file holds what the model wrote, the answer is shown, and
    // the call went back to the model as a call with an id answered by a tool message.
    void run_task(const LocalModelServer& server, const std::string& what) {
        // Sending adds the user's own line, so the answer must push the history past before + 1.
        // With one line already there, at least three are needed, and an equal answer from an
        // earlier task cannot match.
        const std::size_t before = ok_json("ruvo_get_history").size();
        ok_json("ruvo_send_message", Json{{"text", "write hello into notes.txt"}}.dump());
        ASSERT_TRUE(wait_for_answer("I wrote the file.", before + 1)) << what << "\n"
                                                                      << proc_->err();
        EXPECT_EQ(testing::read_text(file()), LocalModelServer::kContent) << what;

        // The first request asks for the work and the second reports the tool result. Only the
        // second shows how the program hands the call back to the model.
        const auto accepted = server.accepted();
        ASSERT_GE(accepted.size(), 2u) << what;
        const Json& second = accepted[1];
        ASSERT_TRUE(second.contains("tools")) << what;
        // Set by the assistant message and compared at the tool message, so the check also
        // requires the call to come before its result. It stays empty if no call was found.
        std::string call_id;
        for (const auto& m : second["messages"]) {
            if (m["role"] == "assistant" && m.contains("tool_calls")) {
                ASSERT_EQ(m["tool_calls"].size(), 1u) << what;
                EXPECT_EQ(m["tool_calls"][0]["function"]["name"], "write_file") << what;
                call_id = m["tool_calls"][0]["id"];
                // The field must be absent, not merely blank: a call the model wrote as text is
                // turned into tool_calls and its text dropped.
                EXPECT_FALSE(m.contains("content")) << what << ": the call text is not an answer";
            }
            if (m["role"] == "tool") {
                EXPECT_EQ(m["tool_call_id"], call_id) << what;
                EXPECT_EQ(m["name"], "write_file") << what;
            }
        }
        EXPECT_FALSE(call_id.empty()) << what << ": no assistant message with the call";
        // With no key the header must be missing altogether.
        for (const auto& r : server.requests())
            EXPECT_FALSE(r.headers.contains("Authorization")) << what;
    }
};

// Each case gets its own server, data folder and process, while the fixture's home and the target
// file's path are shared.
TEST_F(LocalModelsE2E, EachKindOfServerCompletesATwoStepTaskWithoutAKey) {
    // Each entry sets one trait and leaves the others at their defaults, so a failure points to
    // that trait.
    struct Case {
        const char* what;
        LocalServerKind kind;
        bool address_without_v1 = false;
    } cases[] = {
        {"404 without /v1", {.only_under_v1 = true}, true},
        {"refuses list content", {.refuses_list_content = true}},
        {"refuses tool_choice", {.refuses_tool_choice = true}},
        {"calls as a JSON object", {.form = CallForm::Object}},
        {"calls as a JSON list", {.form = CallForm::List}},
        {"calls in a tool_call block", {.form = CallForm::Tagged}},
        {"calls in a fenced block", {.form = CallForm::Fenced}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A file left by the case before would let the content check pass although nothing was
        // written.
        std::filesystem::remove(file());
        LocalModelServer server(c.kind, file());
        // A data folder of its own: no conversation carried over from the case before.
        start_without_key(
            {{"NVIDIA_BASE_URL", c.address_without_v1 ? server.root_url() : server.base_url()},
             {"RUVO_DATA_DIR", (home_ / ("ruvo-" + std::to_string(++n))).string()}});
        run_task(server, c.what);
        // Stopped before the output is read, so the log covers the whole run.
        ASSERT_EQ(proc_->stop(SIGTERM, 3s), 0);
        const std::string log = proc_->out();
        if (c.address_without_v1) {
            EXPECT_NE(
                log.find("model service answers with /v1 appended to its base URL configured=" +
                         server.root_url() + " base_url=" + server.base_url()),
                std::string::npos)
                << log;
        }
        if (c.kind.refuses_tool_choice) {
            EXPECT_NE(log.find("leaving it out base_url=" + server.base_url() +
                               " change=\"without tool_choice\" status=422"),
                      std::string::npos)
                << log;
            // Learnt once: one refusal in the whole task.
            int refused = 0;
            // Counts the chat requests that carried tool_choice. The task needs at least two model
            // calls; a count of 1 means the first was refused and that its retry and the later
            // step left the field out.
            for (const auto& r : server.requests_to("/v1/chat/completions"))
                refused += r.json().contains("tool_choice") ? 1 : 0;
            EXPECT_EQ(refused, 1);
        }
        // Native calls need no conversion; every other form has to be recognised in the answer's
        // text, and the log line proves that this path was taken.
        if (c.kind.form != CallForm::Native) {
            EXPECT_NE(log.find("model wrote its tool call as text; running it as a call "
                               "model=local-model tools=write_file"),
                      std::string::npos)
                << log;
        }
        // Ends this case's child object before its server goes out of scope, and leaves TearDown()
        // nothing to stop after the last case.
        proc_.reset();
    }
}

// Checks the start-up search from the candidate list to a finished task: which server is picked,
// how its models are ordered, and that the user is told once.
TEST_F(LocalModelsE2E, AServerOnThisMachineIsFoundAtStartAndUsed) {
    LocalModelServer server(
        LocalServerKind{.form = CallForm::Tagged,
                        .models = {"nomic-embed-text", "phi3:mini", "llama3.1:8b", "llava:7b"}},
        file());
    // These values replace the fixture's fake service. The first candidate points at a closed
    // port, so the search has to get past a dead entry to reach the second.
    start({{"NVIDIA_BASE_URL", ""},
           {"RUVO_LOCAL_SERVERS", "Nobody=127.0.0.1:" + std::to_string(closed_port()) +
                                      ",Ollama=127.0.0.1:" + std::to_string(server.port())}});
    // The server lists phi3:mini ahead of llama3.1:8b, yet llama3.1:8b is to come first, so the
    // order is the program's own choice. The embedding model is left out, and llava:7b serves both
    // for text and for images.
    const std::string said = "🐾 No key needed: I found Ollama running on this computer (" +
                             server.base_url() +
                             ") and will think with llama3.1:8b, then phi3:mini, then llava:7b "
                             "and look at images with llava:7b.";
    ASSERT_TRUE(wait_for_answer(said, 0, 10s)) << ok_json("ruvo_get_history").dump();

    const Json found = ok_json("ruvo_find_local_models");
    EXPECT_EQ(found["probed"], true);
    EXPECT_EQ(found["found"], true);
    EXPECT_EQ(found["service"]["server"], "Ollama");
    EXPECT_EQ(found["service"]["baseUrl"], server.base_url());
    EXPECT_EQ(found["service"]["local"], true);
    EXPECT_EQ(found["service"]["models"], Json::array({"llama3.1:8b", "phi3:mini", "llava:7b"}));
    EXPECT_EQ(found["service"]["visionModels"], Json::array({"llava:7b"}));
    // Asked again from the settings view, the same choice is not announced twice.
    int announced = 0;
    for (const auto& line : ok_json("ruvo_get_history")) announced += line["content"] == said;
    EXPECT_EQ(announced, 1);

    run_task(server, "found at start");
    // The model named first in the announcement is the one that gets the first request.
    EXPECT_EQ(server.accepted().at(0)["model"], "llama3.1:8b");
    ASSERT_EQ(proc_->stop(SIGTERM, 3s), 0);
    EXPECT_NE(proc_->out().find(
                  "using the local model server server=Ollama base_url=" + server.base_url() +
                  " models=llama3.1:8b,phi3:mini,llava:7b vision_models=llava:7b"),
              std::string::npos)
        << proc_->out();
}

// A configured key or base URL each rules the search out, even when ruvo_find_local_models asks
// for it outright.
TEST_F(LocalModelsE2E, NoSearchWhenAKeyOrABaseUrlIsSet) {
    LocalModelServer server(LocalServerKind{}, file());
    const std::string servers = "Ollama=127.0.0.1:" + std::to_string(server.port());
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
    } cases[] = {
        {"key", {{"NVIDIA_BASE_URL", ""}, {"NVIDIA_API_KEY", "nvapi-e2e-0123456789abcdef"}}},
        {"base URL", {}},  // the fixture's fake service
    };
    for (auto& c : cases) {
        // The candidate is really listening in both cases, so an empty request list means that no
        // search was made, not that one failed.
        c.env["RUVO_LOCAL_SERVERS"] = servers;
        start(c.env);
        const Json found = ok_json("ruvo_find_local_models");
        EXPECT_EQ(found["probed"], false) << c.what;
        EXPECT_EQ(found["service"]["server"], nullptr) << c.what;
        // Stopping first makes the request check below final: no late probe can arrive after it.
        ASSERT_EQ(proc_->stop(SIGTERM, 3s), 0);
        proc_.reset();
        EXPECT_TRUE(server.requests().empty()) << c.what;
    }
}

TEST_F(LocalModelsE2E, TestModelReportsEachConfiguredModel) {
    LocalModelServer server(LocalServerKind{.refuses_tool_choice = true, .form = CallForm::Fenced},
                            file());
    // The text model comes from the default in start_without_key() and the vision model from here,
    // which gives one check for each role.
    start_without_key({{"NVIDIA_BASE_URL", server.base_url()}, {"RUVO_VISION_MODELS", "seer"}});
    const Json checks = ok_json("ruvo_test_models");
    ASSERT_EQ(checks.size(), 2u) << checks.dump();
    EXPECT_EQ(checks[0]["model"], "local-model");
    EXPECT_EQ(checks[0]["role"], "text");
    EXPECT_EQ(checks[0]["reachable"], true);
    EXPECT_EQ(checks[0]["answers"], true);
    EXPECT_EQ(checks[0]["callsTool"], true);
    // The server writes its call in a fenced block, so the call counts as made but is reported as
    // text.
    EXPECT_EQ(checks[0]["toolCall"], "text");
    EXPECT_TRUE(checks[0]["seconds"].is_number());
    EXPECT_EQ(checks[1]["model"], "seer");
    EXPECT_EQ(checks[1]["role"], "vision");
    EXPECT_EQ(checks[1]["callsTool"], true);

    // A service that is not there: unreachable, with the reason.
    proc_->stop(SIGTERM, 3s);
    proc_.reset();
    // The vision model falls back to local-model here. Two results are still expected, since the
    // same name is checked once for each role.
    start_without_key(
        {{"NVIDIA_BASE_URL", "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1"}});
    const Json down = ok_json("ruvo_test_models");
    ASSERT_EQ(down.size(), 2u);
    EXPECT_EQ(down[0]["reachable"], false);
    EXPECT_EQ(down[0]["answers"], false);
    EXPECT_EQ(down[0]["toolCall"], nullptr);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the reason open.
    EXPECT_EQ(down[0]["error"].get<std::string>().rfind("request to NVIDIA NIM failed", 0), 0u);
}

}  // namespace
}  // namespace ruvo
