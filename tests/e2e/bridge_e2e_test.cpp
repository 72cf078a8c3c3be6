// The page bridge of the real program, driven over HTTP the way the page drives it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <regex>
#include <thread>

#include "bridge_session.hpp"
#include "fake_http_server.hpp"
#include "platform/freedesktop/aes_secret_box.hpp"
#include "ruvo_process.hpp"
#include "test_support.hpp"
#include "util/base64.hpp"
#include "util/json_io.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using util::Json;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class BridgeE2E : public testing::BridgeFixture {};
using testing::EventStream;

// Each case spoils one header of an otherwise valid request, so the status shows which check
// refused it: 401 for the token, 403 for the origin, 421 for the host name.
TEST_F(BridgeE2E, RefusesRequestsWithoutTheTokenOrFromForeignPages) {
    start();
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    // A header given here replaces the good one, because invoke() adds the real token only when
    // Authorization is missing. The wrong token has 43 characters like a real one, so its length
    // alone cannot give it away. The localhost case carries the right port and is still refused:
    // only the literal address counts as the bridge's own host.
    const Case cases[] = {
        {"no token", {{"Authorization", ""}}, 401},
        {"wrong token", {{"Authorization", "Bearer " + std::string(43, 'A')}}, 401},
        {"token without Bearer", {{"Authorization", token_}}, 401},
        {"foreign origin", {{"Origin", "http://evil.example"}}, 403},
        {"foreign host", {{"Host", "evil.example:" + std::to_string(port_)}}, 421},
        {"localhost name", {{"Host", "localhost:" + std::to_string(port_)}}, 421},
    };
    for (const auto& c : cases) {
        auto r = invoke("ruvo_get_status", "{}", c.headers);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what;
        // Without this header a browser keeps the reply from a page of another origin, so even a
        // refusal must not carry it.
        EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin")) << c.what;
    }
    // The counterpart of the foreign origin case: a browser sends Origin with the page's own POST
    // requests, so the bridge's own address has to pass.
    auto own =
        invoke("ruvo_get_status", "{}", {{"Origin", "http://127.0.0.1:" + std::to_string(port_)}});
    EXPECT_EQ(own->status, 200);
}

// Three refusals are kept apart: 404 for an unknown command, 400 for an argument that is missing
// or of the wrong type, and 422 for a well-typed value the command does not accept.
TEST_F(BridgeE2E, UnknownCommandsAndBadArgumentsAreRefusedBeforeRunning) {
    start();
    EXPECT_EQ(invoke("ruvo_launch_rockets", "{}")->status, 404);
    struct Case {
        const char* cmd;
        const char* body;
        const char* arg;
    };
    // Covers a wrong type, a missing argument and an explicit null, which is refused like a wrong
    // type. The ruvo_approve case gives a valid id and leaves out approved, so the message must
    // name the missing argument and not the one that was sent.
    const Case cases[] = {
        {"ruvo_set_paused", R"({"paused":"yes"})", "paused"},
        {"ruvo_set_paused", "{}", "paused"},
        {"ruvo_send_message", R"({"text":42})", "text"},
        {"ruvo_approve", R"({"id":"x"})", "approved"},
        {"ruvo_set_telegram", R"({"token":"t","enabled":null})", "enabled"},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.cmd, c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << c.cmd << " " << c.body;
        EXPECT_THAT(r->body, HasSubstr(c.arg));
        EXPECT_THAT(r->body, HasSubstr(c.cmd));
    }
    // The refused call changed nothing.
    EXPECT_EQ(ok_json("ruvo_get_status")["paused"], false);
    // "TL" is a string, so it passes the type check and is refused for its value. The body is
    // compared whole, as plain text and not JSON.
    auto corner = invoke("ruvo_set_corner", R"({"corner":"TL"})");
    EXPECT_EQ(corner->status, 422);
    EXPECT_EQ(corner->body, "bad corner 'TL'");
}

TEST_F(BridgeE2E, StatusHistoryAndRunsHaveTheirShapes) {
    start();
    auto status = ok_json("ruvo_get_status");
    EXPECT_EQ(status.dump(),
              R"({"paused":false,"busy":false,"model":null,"hasKey":false,"hideShortcut":false})");
    EXPECT_TRUE(ok_json("ruvo_set_paused", R"({"paused":true})").is_null());
    EXPECT_EQ(ok_json("ruvo_get_status")["paused"], true);
    EXPECT_EQ(ok_json("ruvo_get_history"), Json::array());
    EXPECT_EQ(ok_json("ruvo_list_runs"), Json::array());
    EXPECT_TRUE(ok_json("ruvo_get_run", R"({"id":"nope"})").is_null());
    EXPECT_TRUE(ok_json("ruvo_delete_run", R"({"id":"../../etc/passwd"})").is_null());
    EXPECT_EQ(ok_json("ruvo_get_telegram").dump(),
              R"({"enabled":false,"hasToken":false,"connected":false})");
    EXPECT_EQ(ok_json("ruvo_list_memories"), Json::array());
}

// Follows one turn from the command through the event stream to the model request, the history and
// the stored run. The reply is queued before start(), so it is ready whenever the program asks.
TEST_F(BridgeE2E, AMessageRunsATurnWhoseEventsReachTheStream) {
    model_.push_text("Hello from the **model**.", "fake-model");
    start({{"NVIDIA_API_KEY", kKey}});
    EventStream events(port_, token_);
    std::this_thread::sleep_for(200ms);  // let the stream subscribe
    EXPECT_TRUE(ok_json("ruvo_send_message", R"({"text":"  say hello  "})").is_null());

    ASSERT_TRUE(events.wait_for("\"done\":true", 10s)) << events.text();
    const std::string t = events.text();
    EXPECT_THAT(
        t, HasSubstr(
               "event: ruvo://state\ndata: {\"paused\":false,\"busy\":true,\"model\":null}\n\n"));
    EXPECT_THAT(t, HasSubstr("event: ruvo://log\ndata: {\"runId\":"));
    // The delta holds only the first word and its space, which shows that the answer is streamed
    // in pieces and not sent as one block.
    EXPECT_THAT(t, HasSubstr("\"delta\":\"Hello \""));
    // The idle state is an event of its own, so it is waited for separately; the history and the
    // runs are read only after it.
    EXPECT_TRUE(events.wait_for("\"busy\":false", 5s));

    auto sent = model_.chat_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kKey);
    auto history = ok_json("ruvo_get_history");
    // The message was sent with spaces around it, and the history holds it trimmed.
    EXPECT_EQ(
        history.dump(),
        R"([{"role":"user","content":"say hello"},{"role":"assistant","content":"Hello from the **model**."}])");
    auto runs = ok_json("ruvo_list_runs");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["outcome"], "ok");
    auto run = ok_json("ruvo_get_run", Json{{"id", runs[0]["id"]}}.dump());
    EXPECT_EQ(run["finalAnswer"], "Hello from the **model**.");
}

TEST_F(BridgeE2E, APastedKeyIsStoredProtectedAndUsedAtOnce) {
    start();
    EventStream events(port_, token_);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(ok_json("ruvo_send_message", Json{{"text", std::string("  ") + kKey + "\n"}}.dump())
                    .is_null());
    ASSERT_TRUE(events.wait_for("Got your key", 5s));
    EXPECT_EQ(ok_json("ruvo_get_status")["hasKey"], true);
    EXPECT_EQ(ok_json("ruvo_get_history"), Json::array());  // the key never enters the chat

    const std::string env_file = testing::read_text(home_ / "ruvo" / "ruvo.env");
    EXPECT_EQ(env_file.find(kKey), std::string::npos);
    ASSERT_TRUE(env_file.starts_with("NVIDIA_API_KEY="));
    // It opens with the user's key (kept in the config folder here) and gives the key back.
    platform::AesSecretBox box(
        platform::user_key_loader(home_ / "config" / "ruvo" / "secret.key", false));
    const std::string key_line = env_file.substr(0, env_file.find('\n'));
    auto sealed = util::base64_decode(key_line.substr(std::string("NVIDIA_API_KEY=").size()));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(box.unprotect(*sealed).value(), kKey);

    // The next message is a task that reaches the model with the new key.
    model_.push_text("On it.", "fake-model");
    ok_json("ruvo_send_message", R"({"text":"do a thing"})");
    ASSERT_TRUE(events.wait_for("On it.", 10s)) << events.text();
    EXPECT_EQ(model_.chat_requests().at(0).header("Authorization"), std::string("Bearer ") + kKey);
}

// The first key comes from the environment, so the pasted one has to win over a value the process
// was started with.
TEST_F(BridgeE2E, APastedKeyWhenOneIsSetReplacesIt) {
    const std::string first = "nvapi-MISTYPED-first-key";
    start({{"NVIDIA_API_KEY", first}});
    EventStream events(port_, token_);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(ok_json("ruvo_get_status")["hasKey"], true);
    ok_json("ruvo_send_message", Json{{"text", kKey}}.dump());
    // hasKey is already true here and cannot show the change; the announcement is the sign that
    // the new key was taken.
    ASSERT_TRUE(events.wait_for("Got your key", 5s)) << events.text();

    // Not a chat message: nothing in the history, no request to the model.
    EXPECT_EQ(ok_json("ruvo_get_history"), Json::array());
    EXPECT_TRUE(model_.chat_requests().empty());
    // Stored protected, in use from the next message on.
    const std::string env_file = testing::read_text(home_ / "ruvo" / "ruvo.env");
    EXPECT_EQ(env_file.find(kKey), std::string::npos);
    ASSERT_TRUE(env_file.starts_with("NVIDIA_API_KEY="));
    model_.push_text("On it.", "fake-model");
    ok_json("ruvo_send_message", R"({"text":"do a thing"})");
    ASSERT_TRUE(events.wait_for("On it.", 10s)) << events.text();
    ASSERT_EQ(model_.chat_requests().size(), 1u);
    EXPECT_EQ(model_.chat_requests()[0].header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(model_.chat_requests()[0].body.find(kKey), std::string::npos);
    // Neither the conversation nor any run file holds it.
    ok_json("ruvo_new_chat");
    // Gives writes that follow the command time to reach the disk before the folder is scanned.
    std::this_thread::sleep_for(300ms);
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_ / "ruvo")) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(testing::read_text(e.path()).find(kKey), std::string::npos) << e.path();
    }
}

// The model holds its answer back for 8 s. An exit within 2 s therefore proves that the program
// drops the running call and does not wait for it.
TEST_F(BridgeE2E, SigtermDuringASlowModelCallEndsTheProgramPromptly) {
    model_.push(testing::ScriptedReply{
        .body = testing::FakeModelServer::completion({{"role", "assistant"}, {"content", "late"}}),
        .delay = 8s});
    start({{"NVIDIA_API_KEY", kKey}});
    ok_json("ruvo_send_message", R"({"text":"think hard"})");
    // Polls for up to 100 x 20 ms = 2 s until the request has reached the model, so that the
    // signal arrives during the call and not before it.
    for (int i = 0; i < 100 && model_.chat_requests().empty(); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(model_.chat_requests().size(), 1u);
    const auto t0 = std::chrono::steady_clock::now();
    auto code = proc_->stop(SIGTERM, 5s);
    EXPECT_EQ(code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

// These requests carry no token: the page has to load before its script can use one. The token
// travels in the URL fragment, which browsers do not send to the server.
TEST_F(BridgeE2E, ServesThePageWithItsContentPolicy) {
    start();
    httplib::Client c("127.0.0.1", port_);
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->get_header_value("Content-Type"), HasSubstr("text/html"));
    EXPECT_THAT(page->body, HasSubstr("bridge.js"));
    // The policy is compared as a whole, so any loosening fails here. Inline styles are allowed,
    // inline scripts are not.
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
              "'self' data:; "
              "connect-src 'self'");
    auto script = c.Get("/bridge.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->body.find(token_), std::string::npos);  // the token never travels in a file
    EXPECT_EQ(c.Get("/no-such-file.js")->status, 404);
}

}  // namespace
}  // namespace ruvo
