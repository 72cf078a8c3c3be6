#include "llm/model_client.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

#include "fake_http_server.hpp"
#include "util/log.hpp"

namespace ruvo::llm {
namespace {

using namespace std::chrono_literals;
using ruvo::testing::FakeModelServer;
using ruvo::testing::RecordedRequest;
using ruvo::testing::ScriptedReply;

// Added after the cut and not counted in the limit: text cut to 300 bytes ends up as 300 bytes
// plus these three.
const std::string kEllipsis = "\xE2\x80\xA6";

// Log lines written while it lives.
class LogCapture {
  public:
    // The sink keeps a bare pointer to this object. One capture may live at a time, since the
    // destructor clears the sink instead of restoring an earlier one.
    LogCapture() { util::set_log_capture(&LogCapture::sink, this); }
    ~LogCapture() { util::set_log_capture(nullptr, nullptr); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    // Takes no lock itself, because lines() does: locking mu_ here as well would lock it twice on
    // one thread, which std::mutex does not allow.
    std::vector<std::string> containing(const std::string& text) const {
        std::vector<std::string> out;
        for (const auto& l : lines()) {
            if (l.find(text) != std::string::npos) out.push_back(l);
        }
        return out;
    }

  private:
    static void sink(const std::string& line, void* user) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard lock(self->mu_);
        self->lines_.push_back(line);
    }
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

std::string completion(const util::Json& message) {
    return FakeModelServer::completion(message);
}
ScriptedReply ok_text(const std::string& text) {
    return ScriptedReply{.body = completion({{"role", "assistant"}, {"content", text}})};
}
ScriptedReply status(int code, std::string body = "{\"error\":\"x\"}") {
    return ScriptedReply{.status = code, .body = std::move(body)};
}

// A model service whose replies are scripted per model name.
class Service {
  public:
    // Each request takes the front reply of its model's queue, so a model can fail first and
    // succeed next: with 429 and then a text queued for A, its first request gets the 429 and its
    // second the text. An empty queue answers 599 with the model's name, which makes an unplanned
    // request visible. The lock is there because the responder may run on another thread than
    // script().
    Service() {
        server.set_responder([this](const RecordedRequest& r) {
            std::string model = r.json().value("model", "");
            std::lock_guard lock(mu_);
            auto& q = replies_[model];
            if (q.empty()) return ScriptedReply{.status = 599, .body = "unscripted " + model};
            ScriptedReply next = std::move(q.front());
            q.pop_front();
            return next;
        });
    }
    // Appends behind replies not yet used, so several calls can be scripted ahead, and a leftover
    // reply goes to the next request for that model.
    void script(const std::string& model, std::vector<ScriptedReply> replies) {
        std::lock_guard lock(mu_);
        for (auto& r : replies) replies_[model].push_back(std::move(r));
    }
    // The models asked, in order, since the last call.
    std::vector<std::string> take_tried() {
        // Clears the server's whole record on the way out, so bodies and headers have to be read
        // through server.chat_requests() before this is called.
        std::vector<std::string> out;
        for (const auto& r : server.chat_requests()) out.push_back(r.json().value("model", ""));
        server.clear_requests();
        return out;
    }

    FakeModelServer server;

  private:
    std::mutex mu_;
    std::map<std::string, std::deque<ScriptedReply>> replies_;
};

class ModelClientTest : public ::testing::Test {
  protected:
    ModelClient make(std::vector<std::string> models,
                     std::vector<std::string> vision = {"VA", "VB"}, std::string base_url = "") {
        return ModelClient(
            ModelClientConfig{.base_url = base_url.empty() ? svc.server.base_url() : base_url,
                              .models = std::move(models),
                              .vision_models = std::move(vision),
                              .api_key = "nvapi-first"},
            clock);
    }
    std::vector<ChatMessage> hello() const { return {ChatMessage::user("hello")}; }

    Service svc;
    // Handed to each client that make() builds, so advancing it in a test moves the time by which
    // that client judges its cooldowns.
    std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>();
    util::Json no_tools = util::Json::array();
};

// A failed model is moved back, not skipped. In the first chat A fails and B answers. Thirty
// seconds later A is still cooling, so the order is B, C, A; B and C fail in turn, and A, though
// cooling, is asked last and answers.
TEST_F(ModelClientTest, FailedModelMovesToTheBackUntilItSucceeds) {
    auto client = make({"A", "B", "C"});
    svc.script("A", {status(500)});
    svc.script("B", {ok_text("from B")});
    auto first = client.chat(hello(), no_tools);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->model, "B");
    EXPECT_EQ(first->content, "from B");
    EXPECT_EQ(svc.take_tried(), (std::vector<std::string>{"A", "B"}));

    clock->advance(30s);
    svc.script("B", {status(503)});
    svc.script("C", {status(502)});
    svc.script("A", {ok_text("from A")});
    auto second = client.chat(hello(), no_tools);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->model, "A");
    EXPECT_EQ(svc.take_tried(), (std::vector<std::string>{"B", "C", "A"}));

    // A's success lifted its cooldown long before the two minutes ran out...
    EXPECT_EQ(client.chain_order({"A", "D"}), (std::vector<std::string>{"A", "D"}));
    // ...and B, C (failed just now) stay behind a healthy model, in configured order.
    EXPECT_EQ(client.chain_order({"B", "C", "D"}), (std::vector<std::string>{"D", "B", "C"}));

    // Now the cooldowns of B and C have run out too, so the configured order is back, and one
    // reply for A is enough.
    clock->advance(kModelCooldown + 1s);
    svc.script("A", {ok_text("again")});
    ASSERT_TRUE(client.chat(hello(), no_tools).ok());
    EXPECT_EQ(svc.take_tried(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(client.chain_order({"A", "B", "C"}), (std::vector<std::string>{"A", "B", "C"}));
}

// Looks at both sides of the limit: one second before it A still stands behind B, and two seconds
// later, one second past it, A leads again. chain_order only works out the order, so these checks
// need no scripted replies.
TEST_F(ModelClientTest, CooldownLastsTwoMinutes) {
    auto client = make({"A", "B"});
    svc.script("A", {status(500)});
    svc.script("B", {ok_text("b")});
    ASSERT_TRUE(client.chat(hello(), no_tools).ok());
    clock->advance(kModelCooldown - 1s);
    EXPECT_EQ(client.chain_order({"A", "B"}), (std::vector<std::string>{"B", "A"}));
    clock->advance(2s);
    EXPECT_EQ(client.chain_order({"A", "B"}), (std::vector<std::string>{"A", "B"}));
}

// A 429 that clears up is not a failure: the client waits, asks the same model again and puts no
// cooldown on it. The wait shows in the manual clock's list of sleeps, and attempts are counted
// from 0.
TEST_F(ModelClientTest, RateLimitBacksOffThenRetriesTheSameModel) {
    LogCapture logs;
    auto client = make({"A", "B"});
    svc.script("A", {status(429), ok_text("after wait")});
    auto reply = client.chat(hello(), no_tools);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->content, "after wait");
    EXPECT_EQ(svc.take_tried(), (std::vector<std::string>{"A", "A"}));
    EXPECT_EQ(clock->sleeps(), std::vector<util::Millis>{1000ms});
    auto warned = logs.containing("rate limited (429), backing off 1s");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("WARN"), std::string::npos);
    EXPECT_NE(warned[0].find("model=A attempt=0"), std::string::npos);
    EXPECT_EQ(client.chain_order({"A", "B"}), (std::vector<std::string>{"A", "B"}));  // no cooldown
}

// The wait doubles from one second: 1000 + 2000 + 4000 ms make the seven seconds between four
// requests. No wait follows the fourth 429; it counts as A's failure, so A cools down and B is
// asked.
TEST_F(ModelClientTest, FourRateLimitsCostSevenSecondsThenTheNextModel) {
    LogCapture logs;
    auto client = make({"A", "B"});
    svc.script("A", {status(429, "slow down"), status(429, "slow down"), status(429, "slow down"),
                     status(429, "slow down")});
    svc.script("B", {ok_text("from B")});
    auto reply = client.chat(hello(), no_tools);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->model, "B");
    EXPECT_EQ(svc.take_tried(), (std::vector<std::string>{"A", "A", "A", "A", "B"}));
    EXPECT_EQ(clock->sleeps(), (std::vector<util::Millis>{1000ms, 2000ms, 4000ms}));
    EXPECT_EQ(logs.containing("backing off").size(), 3u);
    auto failed = logs.containing("model failed, trying next in chain");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("model=A"), std::string::npos);
    EXPECT_NE(failed[0].find("error=\"NVIDIA NIM A returned 429 Too Many Requests: slow down\""),
              std::string::npos)
        << failed[0];
    EXPECT_EQ(client.chain_order({"A", "B"}), (std::vector<std::string>{"B", "A"}));

    // With nothing after it, the 429 text is the answer.
    auto alone = make({"A"});
    // Four replies are needed again, because having no other model to turn to does not shorten the
    // backoff.
    svc.script("A", {status(429, "q"), status(429, "q"), status(429, "q"), status(429, "q")});
    auto err = alone.chat(hello(), no_tools);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().message, "NVIDIA NIM A returned 429 Too Many Requests: q");
}

TEST_F(ModelClientTest, RequestBodyAndHeaders) {
    auto client = make({"A"});
    svc.script("A", {ok_text("x"), ok_text("y")});
    ToolCall call{.id = "call_1", .function = {.name = "remember", .arguments = "{\"k\":1}"}};
    std::vector<ChatMessage> messages = {
        ChatMessage::system("sys"),
        ChatMessage::user("hi"),
        ChatMessage::assistant(std::nullopt, {call}),
        ChatMessage::tool("done", "call_1", "remember"),
    };
    ASSERT_TRUE(client.chat(messages, no_tools).ok());
    util::Json tools =
        util::Json::array({{{"type", "function"}, {"function", {{"name", "remember"}}}}});
    ASSERT_TRUE(client.chat(messages, tools).ok());

    auto reqs = svc.server.chat_requests();
    ASSERT_EQ(reqs.size(), 2u);
    const auto& plain = reqs[0];
    EXPECT_EQ(plain.method, "POST");
    EXPECT_EQ(plain.header("Authorization"), "Bearer nvapi-first");
    EXPECT_EQ(plain.header("Accept"), "application/json");
    EXPECT_EQ(plain.header("Content-Type"), "application/json");
    util::Json body = plain.json();
    EXPECT_EQ(body["model"], "A");
    EXPECT_EQ(body["temperature"], 0.6);
    EXPECT_EQ(body["top_p"], 0.95);
    EXPECT_EQ(body["max_tokens"], 8192);
    // Replies are asked for as a stream, with the usage counts at its end.
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["stream_options"], (util::Json{{"include_usage", true}}));
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_FALSE(body.contains("tool_choice"));
    // Absent optional fields are left out, never written as null.
    EXPECT_EQ(body["messages"].dump(),
              R"([{"role":"system","content":"sys"},{"role":"user","content":"hi"},)"
              R"({"role":"assistant","tool_calls":[{"id":"call_1","type":"function","function":)"
              R"({"name":"remember","arguments":"{\"k\":1}"}}]},)"
              R"({"role":"tool","content":"done","tool_call_id":"call_1","name":"remember"}])");

    util::Json with_tools = reqs[1].json();
    EXPECT_EQ(with_tools["tools"], tools);
    EXPECT_EQ(with_tools["tool_choice"], "auto");
}

TEST_F(ModelClientTest, TrailingSlashOfTheBaseUrlIsDropped) {
    auto client = make({"A"}, {}, svc.server.base_url() + "//");
    svc.script("A", {ok_text("x")});
    ASSERT_TRUE(client.chat(hello(), no_tools).ok());
    EXPECT_EQ(svc.server.chat_requests().size(), 1u);
}

TEST_F(ModelClientTest, ReplacedKeyIsUsedByTheNextRequest) {
    auto client = make({"A"});
    svc.script("A", {ok_text("1"), ok_text("2")});
    ASSERT_TRUE(client.chat(hello(), no_tools).ok());
    // The key changes on the live client. The two recorded headers show that it is not fixed when
    // the client is built.
    client.set_api_key("nvapi-second");
    ASSERT_TRUE(client.chat(hello(), no_tools).ok());
    auto reqs = svc.server.chat_requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer nvapi-first");
    EXPECT_EQ(reqs[1].header("Authorization"), "Bearer nvapi-second");

    // Without a key (a local server), no Authorization header at all, not "Bearer ".
    client.set_api_key("");
    svc.script("A", {ok_text("3")});
    ASSERT_TRUE(client.chat(hello(), no_tools).ok());
    reqs = svc.server.chat_requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_FALSE(reqs[2].headers.contains("authorization")) << reqs[2].header("Authorization");
}

TEST(KeyHost, NamesTheHostAndAnyPortOtherThanTheSchemesOwn) {
    struct Case {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://Integrate.API.example.com/v1", "integrate.api.example.com"},
        {"https://api.example.com:443/v1", "api.example.com"},
        {"https://api.example.com:8443/v1", "api.example.com:8443"},
        {"http://127.0.0.1:80/v1", "127.0.0.1"},
        {"http://127.0.0.1:8000/v1/", "127.0.0.1:8000"},
        {"https://user:pw@evil.example/v1", "evil.example"},
        {"https://api.example.com.evil.example/v1", "api.example.com.evil.example"},
        {"http://[::1]:11434/v1", "[::1]:11434"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_host_of(c.url), c.host) << c.url;
}

TEST_F(ModelClientTest, TheKeyGoesToAnotherHostOnlyWhenAllowedAndIsAskedOnce) {
    Service other;
    auto client = make({"A"});
    svc.script("A", {ok_text("1")});
    other.script("A", {ok_text("2"), ok_text("3"), ok_text("4")});
    std::vector<std::string> asked;
    bool allow = false;
    client.set_key_host_check([&](const std::string& host, const std::string& key_host) {
        asked.push_back(host + " for " + key_host);
        return allow;
    });
    ASSERT_TRUE(client.chat(hello(), no_tools).ok());
    EXPECT_TRUE(asked.empty()) << "the key's own host needs no question";

    const std::string home = key_host_of(svc.server.base_url());
    const std::string away = key_host_of(other.server.base_url());
    client.set_service({.base_url = other.server.base_url(), .models = {"A"}});
    ASSERT_TRUE(client.chat(hello(), no_tools).ok());
    ASSERT_TRUE(client.chat(hello(), no_tools).ok());
    EXPECT_EQ(asked, std::vector<std::string>{away + " for " + home}) << "asked more than once";
    for (const auto& r : other.server.chat_requests())
        EXPECT_FALSE(r.headers.contains("authorization")) << "refused, yet the key was sent";
    EXPECT_EQ(client.key_host(), home);

    // A key given now is meant for the service in use now.
    client.set_api_key("nvapi-second");
    EXPECT_EQ(client.key_host(), away);
    other.server.clear_requests();
    ASSERT_TRUE(client.chat(hello(), no_tools).ok());
    EXPECT_EQ(other.server.chat_requests().at(0).header("Authorization"), "Bearer nvapi-second");
    EXPECT_EQ(asked.size(), 1u);
}

// Five entries go in and two come out. An entry that does not read is dropped by itself; the calls
// around it and the reply as a whole survive. The third entry shows that arguments given as an
// object are refused, not turned into text.
TEST_F(ModelClientTest, ToolCallsThatDoNotReadAreDropped) {
    auto client = make({"A"});
    util::Json calls = util::Json::array({
        {{"id", "c1"},
         {"type", "function"},
         {"function", {{"name", "ok_tool"}, {"arguments", "{}"}}}},
        {{"id", "c2"}, {"type", "function"}},  // no function
        {{"id", "c3"},
         {"function", {{"name", "x"}, {"arguments", {{"a", 1}}}}}},  // object arguments
        {{"id", "c4"}, {"function", {{"arguments", "{}"}}}},         // no name
        {{"function", {{"name", "bare"}}}},                          // defaults fill in
    });
    svc.script(
        "A",
        {ScriptedReply{.body = completion(
                           {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}})}});
    auto reply = client.chat(hello(), no_tools);
    ASSERT_TRUE(reply.ok());
    EXPECT_FALSE(reply->content.has_value());
    ASSERT_EQ(reply->tool_calls.size(), 2u);
    EXPECT_EQ(reply->tool_calls[0],
              (ToolCall{.id = "c1", .type = "function", .function = {"ok_tool", "{}"}}));
    // An absent id or arguments becomes an empty string and an absent type becomes "function". The
    // name has no default, which is why the entry without one is gone.
    EXPECT_EQ(reply->tool_calls[1],
              (ToolCall{.id = "", .type = "function", .function = {"bare", ""}}));
}

TEST_F(ModelClientTest, NullContentIsAbsentAndEmptyStringIsEmpty) {
    auto client = make({"A"});
    svc.script("A",
               {ScriptedReply{.body = completion({{"role", "assistant"}, {"content", nullptr}})},
                ScriptedReply{.body = completion({{"role", "assistant"}, {"content", ""}})},
                ScriptedReply{.body = completion({{"role", "assistant"}})}});
    auto null_content = client.chat(hello(), no_tools);
    auto empty_content = client.chat(hello(), no_tools);
    auto missing_content = client.chat(hello(), no_tools);
    ASSERT_TRUE(null_content.ok() && empty_content.ok() && missing_content.ok());
    EXPECT_EQ(null_content->content, std::nullopt);
    // Wrapped in an optional to keep an empty answer apart from no answer at all.
    EXPECT_EQ(empty_content->content, std::optional<std::string>(""));
    EXPECT_EQ(missing_content->content, std::nullopt);
    EXPECT_TRUE(null_content->tool_calls.empty());
}

TEST_F(ModelClientTest, ErrorBodyIsCutAt500BytesOnACharacterBoundary) {
    auto client = make({"A"});
    // 499 ASCII bytes, then "é" straddling the 500-byte limit, then filler to 2000 bytes.
    std::string body = std::string(499, 'a') + "\xC3\xA9";
    // The body is 499 + 2 + 1499 = 2000 bytes. A cut at 500 would keep the first byte of the
    // two-byte "é" and leave broken UTF-8, so the text ends at 499 bytes and the ellipsis follows.
    body += std::string(2000 - body.size(), 'z');
    svc.script("A", {ScriptedReply{.status = 500, .body = body, .content_type = "text/plain"}});
    auto r = client.chat(hello(), no_tools);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "NVIDIA NIM A returned 500 Internal Server Error: " +
                                     std::string(499, 'a') + kEllipsis);

    svc.script("A", {ScriptedReply{.status = 404, .body = "", .content_type = "text/plain"}});
    clock->advance(kModelCooldown);
    auto empty = client.chat(hello(), no_tools);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message, "NVIDIA NIM A returned 404 Not Found: ");
}

// These replies are not refused by status, so the error has to come from reading the body. Each
// stage has its own text: parsing the JSON, finding a choice, finding the message in it. When no
// choice is found, the body is quoted to show what came instead.
TEST_F(ModelClientTest, UnusableSuccessBodies) {
    // Here choices is an object, not a list, which counts as having none. The prefix is 21 bytes,
    // so 279 times "p" fill the quoted text up to 300, out of 423 bytes in all.
    const std::string kPadded = R"({"choices":{},"pad":")";
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"not json", "failed to parse NIM response JSON"},
        {R"({"choices":[]})", R"(no choices in response: {"choices":[]})"},
        {R"({"id":"x"})", R"(no choices in response: {"id":"x"})"},
        {R"([1,2])", "no choices in response: [1,2]"},
        {R"({"choices":[{"index":0}]})", "no message in choice"},
        // The JSON text is cut to 300 bytes.
        {kPadded + std::string(400, 'p') + "\"}",
         "no choices in response: " + kPadded + std::string(300 - kPadded.size(), 'p') + kEllipsis},
    };
    for (const auto& c : cases) {
        // A new client per case, so a cooldown from one case cannot reach the next.
        auto client = make({"A"});
        svc.script("A", {ScriptedReply{.body = c.body}});
        auto r = client.chat(hello(), no_tools);
        ASSERT_FALSE(r.ok()) << c.body;
        EXPECT_EQ(r.error().message, c.error);
    }
}

// The port belongs to a server destroyed at the end of the inner block, so connecting to it fails
// for A, B and VA. The message is the same for chat and vision and names no model; the underlying
// reason is kept in cause.
TEST_F(ModelClientTest, TransportFailureNamesTheService) {
    int dead_port;
    {
        FakeModelServer gone;
        dead_port = gone.port();
    }
    auto client = make({"A", "B"}, {"VA"}, "http://127.0.0.1:" + std::to_string(dead_port) + "/v1");
    auto r = client.chat(hello(), no_tools);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "request to NVIDIA NIM failed");
    EXPECT_NE(r.error().cause, nullptr);
    auto v = client.vision("q", "image/jpeg", "AAAA");
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message, "request to NVIDIA NIM failed");
}

// Chat and vision have separate chains and separate messages. The last check proves that neither
// call sent a request.
TEST_F(ModelClientTest, EmptyChainsFailAtOnce) {
    auto client = make({}, {});
    auto chat = client.chat(hello(), no_tools);
    ASSERT_FALSE(chat.ok());
    EXPECT_EQ(chat.error().message, "no models configured");
    auto vision = client.vision("what?", "image/jpeg", "AAAA");
    ASSERT_FALSE(vision.ok());
    EXPECT_EQ(vision.error().message, "no vision models configured");
    EXPECT_TRUE(svc.server.requests().empty());
}

TEST_F(ModelClientTest, VisionRequestAndAnswer) {
    auto client = make({"A"});
    svc.script("VA", {ok_text("a cat")});
    auto answer = client.vision("what is shown?", "image/jpeg", "QUJD");
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, "a cat");
    auto reqs = svc.server.chat_requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer nvapi-first");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    util::Json expected = {
        {"model", "VA"},
        {"messages",
         util::Json::array(
             {{{"role", "user"},
               {"content",
                util::Json::array({{{"type", "text"}, {"text", "what is shown?"}},
                                   {{"type", "image_url"},
                                    {"image_url", {{"url", "data:image/jpeg;base64,QUJD"}}}}})}}})},
        {"temperature", 0.2},
        {"max_tokens", 1024},
        {"stream", false}};
    // Compared as a whole, so an extra field fails the test too: unlike chat, a vision request has
    // no top_p, and it uses its own temperature and token limit.
    EXPECT_EQ(reqs[0].json(), expected);
}

// VA sends null content and VB leaves the key out; both count as no text. The client still moves
// on to the next model, and the last one's error reaches the caller. Neither model gets a
// cooldown, so the order stays as configured.
TEST_F(ModelClientTest, VisionWithoutTextIsNeitherLoggedNorCooledDown) {
    LogCapture logs;
    auto client = make({"A"});
    svc.script("VA",
               {ScriptedReply{.body = completion({{"role", "assistant"}, {"content", nullptr}})}});
    svc.script("VB", {ScriptedReply{.body = completion({{"role", "assistant"}})}});
    auto r = client.vision("q", "image/png", "AAAA");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "vision model VB returned no text");
    EXPECT_EQ(svc.take_tried(), (std::vector<std::string>{"VA", "VB"}));
    EXPECT_EQ(client.chain_order({"VA", "VB"}), (std::vector<std::string>{"VA", "VB"}));
    EXPECT_TRUE(logs.containing("vision model").empty());
}

// Vision treats a 429 differently from chat: there is no wait and no second request to VA, which
// cools down at once while VB is asked.
TEST_F(ModelClientTest, VisionFailureCoolsDownWithoutRateLimitBackoff) {
    LogCapture logs;
    auto client = make({"A"});
    svc.script("VA", {status(429, "busy")});
    svc.script("VB", {ok_text("seen")});
    auto r = client.vision("q", "image/jpeg", "AAAA");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "seen");
    EXPECT_EQ(svc.take_tried(), (std::vector<std::string>{"VA", "VB"}));
    EXPECT_TRUE(clock->sleeps().empty());
    auto warned = logs.containing("vision model failed, trying next");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("model=VA"), std::string::npos);
    EXPECT_EQ(client.chain_order({"VA", "VB"}), (std::vector<std::string>{"VB", "VA"}));

    // Text and vision share one cooldown table: a later vision call starts with VB.
    svc.script("VB", {ok_text("again")});
    // Only VB has a reply queued, so asking VA first would get a 599 and show up in the list of
    // models tried.
    ASSERT_TRUE(client.vision("q", "image/jpeg", "AAAA").ok());
    EXPECT_EQ(svc.take_tried(), (std::vector<std::string>{"VB"}));
}

}  // namespace
}  // namespace ruvo::llm
