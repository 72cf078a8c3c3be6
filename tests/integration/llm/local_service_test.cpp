// The model client against servers that behave like the local kinds: an address without
// "/v1", refusals of request fields and of list content, and tool calls written as text.

#include <gtest/gtest.h>

#include <mutex>

#include "fake_http_server.hpp"
#include "llm/model_check.hpp"
#include "llm/model_client.hpp"
#include "local_model_server.hpp"
#include "util/log.hpp"

namespace ruvo::llm {
namespace {

using namespace std::chrono_literals;
using testing::CallForm;
using testing::LocalModelServer;
using testing::LocalServerKind;
using testing::ScriptedReply;

// Registers itself as the log sink for as long as it lives. The callback holds a bare pointer to
// this object, so it must stay where it was built; the mutex member already rules out copying and
// moving. The lock lets a line arrive on one thread while the test reads on another.
class Logs {
  public:
    Logs() {
        util::set_log_capture(
            [](const std::string& line, void* self) {
                auto* me = static_cast<Logs*>(self);
                std::lock_guard lock(me->mu_);
                me->lines_.push_back(line);
            },
            this);
    }
    // The body runs before mu_ and lines_ are destroyed, so the sink is detached while both still
    // exist. It sets the capture to null instead of putting back an earlier one, so two captures
    // must not overlap.
    ~Logs() { util::set_log_capture(nullptr, nullptr); }
    std::vector<std::string> containing(const std::string& text) {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& l : lines_) {
            if (l.find(text) != std::string::npos) out.push_back(l);
        }
        return out;
    }

  private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

// The tool's name matters beyond the request body: a call written as text counts as a call when
// write_file is on offer, as here, and stays plain text when other tools are offered.
const Json kTools =
    Json::array({{{"type", "function"},
                  {"function",
                   {{"name", "write_file"},
                    {"parameters", {{"type", "object"}, {"properties", Json::object()}}}}}}});

// By default one model serves both chat and vision, so a failed request has no second model to
// fall back on and its own error reaches the test.
ModelClient client_for(const std::string& base, std::vector<std::string> models = {"local-model"},
                       std::vector<std::string> vision = {"local-model"}) {
    return ModelClient(ModelClientConfig{.base_url = base,
                                         .models = std::move(models),
                                         .vision_models = std::move(vision),
                                         .api_key = ""},
                       std::make_shared<util::ManualClock>());
}

std::vector<ChatMessage> task() {
    return {ChatMessage::system("sys"), ChatMessage::user("write the file")};
}

// Takes the recorded requests in order, whatever their path, so an extra probe or repeat shows up
// in the comparison.
std::vector<std::string> paths(const testing::FakeHttpServer& s) {
    std::vector<std::string> out;
    for (const auto& r : s.requests()) out.push_back(r.path);
    return out;
}

// The server is configured by its root address. The first chat costs two requests, a refused
// /chat/completions and then /v1/chat/completions; the second goes straight to the form that
// worked, which makes three paths for two chats.
TEST(LocalService, AnAddressWithoutV1IsRetriedWithItOnceAndTheWorkingFormKept) {
    Logs logs;
    LocalModelServer server(LocalServerKind{.only_under_v1 = true}, "/tmp/x");
    auto client = client_for(server.root_url());
    ASSERT_TRUE(client.chat(task(), kTools).ok());
    ASSERT_TRUE(client.chat(task(), kTools).ok());
    EXPECT_EQ(paths(server), (std::vector<std::string>{"/chat/completions", "/v1/chat/completions",
                                                       "/v1/chat/completions"}));
    EXPECT_EQ(client.service().base_url, server.base_url());
    auto logged = logs.containing("model service answers with /v1 appended to its base URL");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("configured=" + server.root_url()), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("base_url=" + server.base_url()), std::string::npos) << logged[0];

    // Where "/v1" does not help either, the first 404 is the answer, and it is tried only once.
    testing::FakeHttpServer nowhere;
    nowhere.set_responder([](const auto&) { return ScriptedReply{.status = 404, .body = "gone"}; });
    auto lost = client_for(nowhere.url());
    auto r = lost.chat(task(), kTools);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "NVIDIA NIM local-model returned 404 Not Found: gone");
    // This chat adds one path, not two: the client remembers that /v1 did not help. The list below
    // is two requests from the first chat and one from this.
    ASSERT_FALSE(lost.chat(task(), kTools).ok());
    EXPECT_EQ(paths(nowhere), (std::vector<std::string>{"/chat/completions", "/v1/chat/completions",
                                                        "/chat/completions"}));
    EXPECT_EQ(lost.service().base_url, nowhere.url());
}

// The first chat costs two requests: one refused with 422, then the same one without tool_choice.
// The caller sees a plain success, and the client keeps the field's name so that later chats leave
// it out from the start.
TEST(LocalService, ARefusedToolChoiceIsLeftOutOnceAndForTheRestOfTheRun) {
    Logs logs;
    LocalModelServer server(LocalServerKind{.refuses_tool_choice = true}, "/tmp/x");
    auto client = client_for(server.base_url());
    auto first = client.chat(task(), kTools);
    ASSERT_TRUE(first.ok()) << first.error().full();
    ASSERT_EQ(first->tool_calls.size(), 1u);
    // The call arrived in the reply's own tool_calls field, so the repeat without tool_choice
    // still gets a native call.
    EXPECT_FALSE(first->calls_from_text);

    auto sent = server.requests_to("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].json().contains("tool_choice"));
    EXPECT_FALSE(sent[1].json().contains("tool_choice"));
    EXPECT_EQ(sent[1].json()["tools"], kTools) << "the tools themselves stay";
    auto logged = logs.containing("model service refused part of the request; leaving it out");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("change=\"without tool_choice\""), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("status=422"), std::string::npos) << logged[0];

    // Remembered: the next request is right the first time; requests without tools carry no
    // tool_choice anyway.
    server.clear_requests();
    ASSERT_TRUE(client.chat(task(), kTools).ok());
    // An empty tool list leaves the tools key out altogether; no empty array is sent.
    ASSERT_TRUE(client.chat(task(), Json::array()).ok());
    sent = server.requests_to("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].json().contains("tool_choice"));
    EXPECT_FALSE(sent[1].json().contains("tools"));
    EXPECT_EQ(client.adaptation().dropped_fields, (std::set<std::string>{"tool_choice"}));

    // The lesson belongs to that service: another one starts afresh.
    client.set_service({.base_url = "http://127.0.0.1:1/v1", .models = {"m"}});
    // Only the reset is checked here. No chat goes to the new address, so nothing has to listen
    // there.
    EXPECT_TRUE(client.adaptation().empty());
}

// Counterpart to the tool_choice case: this 400 names no field, so the client has nothing to leave
// out and returns the reply's text as the error. A blind retry would show as a second request.
TEST(LocalService, ARefusalThatNamesNothingStandsAndIsNotRetried) {
    testing::FakeHttpServer server;
    server.set_responder(
        [](const auto&) { return ScriptedReply{.status = 400, .body = R"({"error":"bad"})"}; });
    auto client = client_for(server.url() + "/v1");
    auto r = client.chat(task(), kTools);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              R"(NVIDIA NIM local-model returned 400 Bad Request: {"error":"bad"})");
    EXPECT_EQ(server.requests().size(), 1u);
}

// Plain chat text goes out as a string, so a server that refuses list content accepts it at the
// first attempt. A vision request needs a list, because question and image are separate parts, so
// there the refusal is final.
TEST(LocalService, StringContentPassesAndVisionKeepsItsImage) {
    LocalModelServer server(LocalServerKind{.refuses_list_content = true}, "/tmp/x");
    auto client = client_for(server.base_url());
    auto chat = client.chat(task(), kTools);
    ASSERT_TRUE(chat.ok()) << chat.error().full();
    EXPECT_EQ(server.requests().size(), 1u);

    server.clear_requests();
    auto seen = client.vision("what is this?", "image/png", "QUJD");
    ASSERT_FALSE(seen.ok());
    EXPECT_NE(seen.error().message.find("cannot unmarshal array"), std::string::npos);
    auto sent = server.requests_to("/v1/chat/completions");
    ASSERT_EQ(sent.size(), 1u) << "an image request is not flattened and sent again";
    EXPECT_EQ(sent[0].json()["messages"][0]["content"][1]["type"], "image_url");
    EXPECT_FALSE(client.adaptation().plain_content);
}

// Each form gets its own server and client, so nothing learned from one form helps the next. Both
// chats of a pass receive the same text; the tools sent with the request decide whether it becomes
// a call.
TEST(LocalService, ToolCallsWrittenAsTextComeBackAsCalls) {
    Logs logs;
    for (CallForm form : {CallForm::Object, CallForm::List, CallForm::Tagged, CallForm::Fenced}) {
        LocalModelServer server(LocalServerKind{.form = form}, "/tmp/notes.txt");
        auto client = client_for(server.base_url());
        auto r = client.chat(task(), kTools);
        ASSERT_TRUE(r.ok()) << to_string(form);
        ASSERT_EQ(r->tool_calls.size(), 1u) << to_string(form);
        const ToolCall& call = r->tool_calls[0];
        EXPECT_TRUE(call.id.starts_with("call_")) << to_string(form);
        EXPECT_EQ(call.function.name, "write_file");
        // Compared as parsed JSON, because the arguments are a string whose spacing may differ
        // without changing the call.
        EXPECT_EQ(Json::parse(call.function.arguments),
                  (Json{{"path", "/tmp/notes.txt"}, {"content", LocalModelServer::kContent}}));
        EXPECT_FALSE(r->content.has_value()) << to_string(form);
        EXPECT_TRUE(r->calls_from_text);

        // Not offered: the same text is only text.
        auto other = Json::array({{{"type", "function"}, {"function", {{"name", "read_file"}}}},
                                  {{"type", "function"}, {"function", {{"name", "list_dir"}}}}});
        auto plain = client.chat(task(), other);
        ASSERT_TRUE(plain.ok());
        EXPECT_TRUE(plain->tool_calls.empty()) << to_string(form);
        EXPECT_TRUE(plain->content.has_value());
    }
    // The capture spans the whole loop. The first chat of each pass logs one line, which makes
    // four; the second, whose text stays text, must add none.
    EXPECT_EQ(logs.containing("model wrote its tool call as text; running it as a call").size(),
              4u);
}

// The model's name in the request selects the scripted behaviour. The checks come back in
// configured order, the four text models first and then the vision model, and keep three questions
// apart: was the service reached, did the model answer, did it call the tool.
TEST(LocalService, ModelCheckTellsPerModelWhatWorks) {
    testing::FakeModelServer server;
    server.set_responder([](const testing::RecordedRequest& r) {
        const std::string model = r.json().value("model", "");
        // Read from the request, so the replies call whatever tool the check offers and the test
        // does not depend on its name.
        const std::string tool = r.json()["tools"][0]["function"]["name"];
        if (model == "native" || model == "eyes") {
            return ScriptedReply{
                .body = testing::FakeModelServer::completion(
                    {{"role", "assistant"},
                     {"tool_calls",
                      Json::array({{{"id", "c1"},
                                    {"type", "function"},
                                    {"function", {{"name", tool}, {"arguments", "{}"}}}}})}}),
                .delay = 300ms};
        }
        if (model == "texty") {
            return ScriptedReply{.body = testing::FakeModelServer::completion(
                                     {{"role", "assistant"},
                                      {"content", "<tool_call>{\"name\":\"" + tool +
                                                      "\",\"arguments\":{}}</tool_call>"}})};
        }
        if (model == "chatty") {
            return ScriptedReply{.body = testing::FakeModelServer::completion(
                                     {{"role", "assistant"}, {"content", "It is noon."}})};
        }
        // Reached by "missing" alone. A 404 still proves that a server is there, so that model is
        // expected to be reachable but not answering.
        return ScriptedReply{.status = 404, .body = "model not found"};
    });
    // The real clock is used here because the test measures elapsed seconds.
    ModelClient client(ModelClientConfig{.base_url = server.base_url(),
                                         .models = {"native", "texty", "chatty", "missing"},
                                         .vision_models = {"eyes"}},
                       util::system_clock());
    auto checks = check_models(client, *util::system_clock());
    ASSERT_EQ(checks.size(), 5u);
    struct Expected {
        std::string model, role;
        bool reachable, answers, calls;
        std::string via;
    } expected[] = {{"native", "text", true, true, true, "native"},
                    {"texty", "text", true, true, true, "text"},
                    {"chatty", "text", true, true, false, ""},
                    {"missing", "text", true, false, false, ""},
                    {"eyes", "vision", true, true, true, "native"}};
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const auto& c = checks[i];
        const auto& e = expected[i];
        EXPECT_EQ(c.model, e.model);
        EXPECT_EQ(c.role, e.role) << e.model;
        EXPECT_EQ(c.reachable, e.reachable) << e.model;
        EXPECT_EQ(c.answers, e.answers) << e.model;
        EXPECT_EQ(c.calls_tool, e.calls) << e.model;
        EXPECT_EQ(c.tool_call, e.via) << e.model;
    }
    // "native" is answered after 300ms, hence the lower bound. The upper one leaves room for a
    // slow machine and would still catch a value in the wrong unit, such as 300.
    EXPECT_GE(checks[0].seconds, 0.3);
    EXPECT_LT(checks[0].seconds, 5);
    EXPECT_EQ(checks[3].error, "NVIDIA NIM missing returned 404 Not Found: model not found");
    // One tiny request with exactly one tool per model.
    for (const auto& r : server.chat_requests()) EXPECT_EQ(r.json()["tools"].size(), 1u);

    const Json j = to_json(checks[1]);
    // The measured time differs from run to run, so the expected value is taken from the check
    // itself. A check without an error writes null.
    EXPECT_EQ(j, (Json{{"model", "texty"},
                       {"role", "text"},
                       {"reachable", true},
                       {"answers", true},
                       {"callsTool", true},
                       {"toolCall", "text"},
                       {"seconds", checks[1].seconds},
                       {"error", nullptr}}));

    // The port is taken from a server that is destroyed at the end of the inner block, so a
    // connection to it finds no listener.
    int closed;
    {
        testing::FakeHttpServer gone;
        closed = gone.port();
    }
    // The new service lists one text model and no vision model. It replaces both earlier chains,
    // so one check comes back, not five.
    client.set_service(
        {.base_url = "http://127.0.0.1:" + std::to_string(closed) + "/v1", .models = {"native"}});
    auto down = check_models(client, *util::system_clock());
    ASSERT_EQ(down.size(), 1u);
    EXPECT_FALSE(down[0].reachable);
    EXPECT_FALSE(down[0].answers);
    EXPECT_TRUE(down[0].error.starts_with("request to NVIDIA NIM failed")) << down[0].error;
}

}  // namespace
}  // namespace ruvo::llm
