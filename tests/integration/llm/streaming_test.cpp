// Streamed replies over real HTTP: words reach the caller while the server is still writing,
// a server gone quiet fails after the silence limit while a slow steady one does not, and a
// server that answers in one piece works as before.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "fake_http_server.hpp"
#include "llm/model_client.hpp"

namespace ruvo::llm {
namespace {

using namespace std::chrono_literals;
using testing::FakeModelServer;
using testing::ScriptedReply;
using util::Json;

Json text_message(const std::string& text) {
    return {{"role", "assistant"}, {"content", text}};
}

class StreamingTest : public ::testing::Test {
  protected:
    // The ceiling defaults to 60 s, far above what these replies take, so unless a test passes its
    // own only the silence limit can cut a request short.
    ModelClient make(std::chrono::milliseconds silence, std::chrono::milliseconds ceiling = 60s) {
        return ModelClient(ModelClientConfig{.base_url = server.base_url(),
                                             .models = {"m"},
                                             .http = {.connect_timeout = 2s,
                                                      .total_timeout = ceiling,
                                                      .silence_timeout = silence}},
                           std::make_shared<util::ManualClock>());
    }
    // The caller's string is captured by pointer, so it must outlive the call to chat(). With a
    // null pointer the pieces are dropped and only the final reply counts.
    util::Result<ModelReply> ask(ModelClient& client, std::string* shown = nullptr) {
        ChatOptions options;
        options.on_text = [shown](std::string_view piece) {
            if (shown != nullptr) shown->append(piece);
        };
        return client.chat({ChatMessage::user("hi")}, Json::array(), options);
    }

    FakeModelServer server;
};

TEST_F(StreamingTest, TheFirstWordsArriveBeforeTheServerHasWrittenTheRest) {
    auto client = make(5s);
    // The server holds its last pieces until the caller has seen the first words.
    std::promise<void> seen;
    // The hook below is copied along with the reply, and a plain future cannot be copied, so the
    // hook holds a shared one.
    auto seen_future = seen.get_future().share();
    ScriptedReply reply = FakeModelServer::streamed(text_message("Hello there, friend"), 3, 42);
    const std::size_t hold_at = reply.chunks.size() - 3;  // before the finish
    // Written by the hook on the server's side while this thread is blocked in chat(), hence
    // atomic.
    std::atomic<bool> held_long{false};
    // The wait is bounded so that a client that buffers the whole reply ends in a failed
    // expectation below, not in a server and a caller waiting for each other forever.
    reply.before_chunk = [&, seen_future](std::size_t i) {
        if (i == hold_at && seen_future.wait_for(5s) != std::future_status::ready) held_long = true;
    };
    server.push(reply);

    bool told = false;
    ChatOptions options;
    std::string shown;
    options.on_text = [&](std::string_view piece) {
        shown.append(piece);
        // The callback runs once per piece, but a promise may be set only once; a second
        // set_value() would throw.
        if (!told) {
            told = true;
            seen.set_value();
        }
    };
    auto r = client.chat({ChatMessage::user("hi")}, Json::array(), options);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_FALSE(held_long.load()) << "no words reached the caller before the reply ended";
    EXPECT_EQ(r->content, "Hello there, friend");
    // The pieces joined must equal the final content, so nothing is lost, repeated or reordered on
    // the way to the caller.
    EXPECT_EQ(shown, "Hello there, friend");
    ASSERT_TRUE(r->usage.has_value());
    // The 42 is the last argument of streamed() above, so the usage data of the stream must have
    // been read too.
    EXPECT_EQ(r->usage->prompt_tokens, 42u);
}

TEST_F(StreamingTest, SilenceFailsAfterTheLimitWhileASlowSteadyReplyDoesNot) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::chrono::milliseconds silence;
        std::chrono::milliseconds ceiling;
        std::string error;  // empty: the reply arrives whole
    };
    // Twelve pieces 150 ms apart: 1.8 s in all, never quiet for long.
    ScriptedReply steady =
        FakeModelServer::streamed(text_message("one two three four five six"), 8);
    // 12 x 150 ms = 1.8 s is well over the 500 ms limit this reply is run with, while each gap is
    // well under it. It passes only if the silence count starts again at every piece.
    steady.chunk_gap = 150ms;
    ScriptedReply quiet_start = FakeModelServer::streamed(text_message("late"));
    quiet_start.delay = 1500ms;
    ScriptedReply stalls = FakeModelServer::streamed(text_message("begins then stalls"), 3);
    // Pieces 0 and 1 go out first, then 1500 ms of quiet against a limit of 400 ms, so the limit
    // must also hold after data has begun to arrive.
    stalls.before_chunk = [](std::size_t i) {
        if (i == 2) std::this_thread::sleep_for(1500ms);
    };
    // Has a body and no chunks. Its 200 ms delay stays inside the 1 s limit it is run with.
    ScriptedReply whole{.body = FakeModelServer::completion(text_message("all at once")),
                        .delay = 200ms};
    // The last case reuses the steady reply: its gaps satisfy the 500 ms limit, but 1.8 s exceeds
    // the 700 ms ceiling. Its different error text tells which of the two limits ended the
    // request.
    const std::vector<Case> cases = {
        {"slow but steady", steady, 500ms, 60s, ""},
        {"a server that does not stream", whole, 1s, 60s, ""},
        {"quiet before the first byte", quiet_start, 400ms, 60s, "no reply from the server"},
        {"quiet halfway", stalls, 400ms, 60s, "no reply from the server"},
        {"steady past the overall ceiling", steady, 500ms, 700ms, "request to NVIDIA NIM failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.push(c.reply);
        // The limits are part of the client's configuration, so each case needs its own client.
        auto client = make(c.silence, c.ceiling);
        std::string shown;
        auto r = ask(client, &shown);
        if (c.error.empty()) {
            // A failed ASSERT leaves the whole test, so the cases after it do not run.
            ASSERT_TRUE(r.ok()) << r.error().full();
            EXPECT_FALSE(r->content.value_or("").empty());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_NE(r.error().full().find(c.error), std::string::npos) << r.error().full();
        }
    }
}

TEST_F(StreamingTest, TextOfAModelThatFailedMidStreamIsWithdrawnBeforeTheNextAnswers) {
    // Two models, so that a failure of A leaves B to try. The two replies queued below are used in
    // that order.
    ModelClient client(ModelClientConfig{.base_url = server.base_url(), .models = {"A", "B"}},
                       std::make_shared<util::ManualClock>());
    ScriptedReply broken = FakeModelServer::streamed(text_message("half an ans"), 2);
    broken.chunks.resize(2);  // ends without a finish
    server.push(broken);
    server.push(FakeModelServer::streamed(text_message("whole answer"), 2));
    std::vector<std::string> seen;
    ChatOptions options;
    options.on_text = [&](std::string_view p) { seen.emplace_back(p); };
    options.on_discard = [&] { seen.emplace_back("<discard>"); };
    auto r = client.chat({ChatMessage::user("hi")}, Json::array(), options);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->model, "B");
    EXPECT_EQ(r->content, "whole answer");
    ASSERT_FALSE(seen.empty());
    // Words of A were passed on before its failure could be known, which is why the caller needs a
    // discard signal at all.
    EXPECT_EQ(seen.front(), "half ");
    const auto discard = std::find(seen.begin(), seen.end(), "<discard>");
    ASSERT_NE(discard, seen.end());
    std::string after;
    // Everything after the first marker is joined, so a second discard or a late piece of A would
    // spoil the comparison as well.
    for (auto it = discard + 1; it != seen.end(); ++it) after += *it;
    EXPECT_EQ(after, "whole answer");
}

}  // namespace
}  // namespace ruvo::llm
