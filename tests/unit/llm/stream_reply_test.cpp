// Replies read while the server writes them: text and tool-call pieces assembled, in any cut
// of the bytes, and the faults a stream can end with.

#include "llm/stream_reply.hpp"

#include <gtest/gtest.h>

namespace ruvo::llm {
namespace {

// One server-sent event is a data line closed by a blank line, hence the two newlines.
std::string event(const std::string& json) {
    return "data: " + json + "\n\n";
}

// Feeds the body in pieces of `cut` bytes (0: whole).
util::Result<ModelReply> assemble(const std::string& body, std::size_t cut,
                                  std::string* shown = nullptr) {
    // The pointer is captured by value, and a caller that passes none simply has the text pieces
    // dropped.
    StreamAssembler a([shown](std::string_view piece) {
        if (shown != nullptr) shown->append(piece);
    });
    // Zero needs its own branch, since a step of zero in the loop below would never end.
    if (cut == 0) {
        a.feed(body);
    } else {
        // substr shortens the last piece when fewer than `cut` bytes remain.
        for (std::size_t i = 0; i < body.size(); i += cut) a.feed(body.substr(i, cut));
    }
    // finish gets the complete body besides the pieces already fed, and the model name to report
    // when the chunks give none.
    return a.finish(body, "m");
}

// Call 0 opens with the arguments {"path": and call 1 arrives before the rest, "a.txt"}, so pieces
// must be joined by index and not by arrival. The usage comes in a chunk of its own whose choices
// are empty.
const std::string kTextAndCalls =
    event(R"({"choices":[{"index":0,"delta":{"role":"assistant","content":"I'll "}}]})") +
    event(R"({"choices":[{"index":0,"delta":{"content":"write it ✓"}}]})") +
    event(
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"c1","type":"function","function":{"name":"write_file","arguments":"{\"path\":"}}]}}]})") +
    event(
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"id":"c2","function":{"name":"list_dir","arguments":"{}"}}]}}]})") +
    event(
        R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"a.txt\"}"}}]}}]})") +
    event(R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})") +
    event(R"({"choices":[],"usage":{"prompt_tokens":1234,"completion_tokens":40}})") +
    "data: [DONE]\n\n";

// A cut of 1 splits the three-byte check mark and every line ending. Cuts of 7 and 64 end pieces
// in the middle of lines. The reply must not depend on any of this.
TEST(StreamAssembler, TextAndInterleavedToolCallsAssembleInAnyCutOfTheBytes) {
    for (std::size_t cut : {0u, 1u, 7u, 64u}) {
        SCOPED_TRACE("cut " + std::to_string(cut));
        std::string shown;
        auto reply = assemble(kTextAndCalls, cut, &shown);
        ASSERT_TRUE(reply.ok()) << reply.error().full();
        EXPECT_EQ(reply->content, "I'll write it ✓");
        // The callback sees the text alone; no tool-call arguments are passed to it.
        EXPECT_EQ(shown, "I'll write it ✓");
        ASSERT_EQ(reply->tool_calls.size(), 2u);
        EXPECT_EQ(reply->tool_calls[0].id, "c1");
        EXPECT_EQ(reply->tool_calls[0].function.name, "write_file");
        EXPECT_EQ(reply->tool_calls[0].function.arguments, R"({"path":"a.txt"})");
        EXPECT_EQ(reply->tool_calls[1].function.name, "list_dir");
        EXPECT_EQ(reply->tool_calls[1].function.arguments, "{}");
        ASSERT_TRUE(reply->usage.has_value());
        EXPECT_EQ(reply->usage->prompt_tokens, 1234u);
        // No chunk names a model, so the name given to finish is used.
        EXPECT_EQ(reply->model, "m");
    }
}

// The first two bodies end without a [DONE] line, so a finish_reason is enough to complete a
// reply. The last is one plain JSON body with no data lines at all.
TEST(StreamAssembler, ServerDialectsReadTheSame) {
    struct Case {
        const char* name;
        std::string body;
        // nullopt and an empty string differ here: a reply that only calls a tool must have no
        // content.
        std::optional<std::string> content;
        std::string args;  // of the one call; empty: no call
    };
    const std::vector<Case> cases = {
        {"CRLF lines, comments and event names",
         ": keep-alive\r\nevent: message\r\n" +
             std::string(R"(data: {"choices":[{"delta":{"content":"hi"}}]})") + "\r\n\r\n" +
             R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})" + "\r\n\r\n",
         "hi", ""},
        {"events without blank lines between them",
         std::string(R"(data: {"choices":[{"delta":{"content":"a"}}]})") + "\n" +
             R"(data: {"choices":[{"delta":{"content":"b"}}]})" + "\n" +
             R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})" + "\n",
         "ab", ""},
        {"calls without an index, arguments whole as an object",
         event(
             R"({"choices":[{"delta":{"tool_calls":[{"id":"x","function":{"name":"f","arguments":{"a":1}}}]}}]})") +
             event(R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})") +
             "data: [DONE]\n\n",
         std::nullopt, R"({"a":1})"},
        {"a server that did not stream",
         R"({"choices":[{"message":{"role":"assistant","content":"whole"}}],"usage":{"prompt_tokens":5}})",
         "whole", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With pieces of five bytes the six-byte prefix "data: " never arrives whole in one feed.
        auto reply = assemble(c.body, 5);
        ASSERT_TRUE(reply.ok()) << reply.error().full();
        EXPECT_EQ(reply->content, c.content);
        if (c.args.empty()) {
            EXPECT_TRUE(reply->tool_calls.empty());
        } else {
            ASSERT_EQ(reply->tool_calls.size(), 1u);
            EXPECT_EQ(reply->tool_calls[0].function.arguments, c.args);
        }
    }
}

// Text received before a fault does not turn it into a reply: "par" has arrived in the first two
// cases, and both must still give an error. A [DONE] with no chunk before it is no reply either.
TEST(StreamAssembler, FaultsOfAStreamAreErrors) {
    struct Case {
        const char* name;
        std::string body;
        // Only a fragment of the full error text, looked for with find, so the wording around it
        // may change.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"an error event mid-stream",
         event(R"({"choices":[{"delta":{"content":"par"}}]})") +
             event(R"({"error":{"message":"model crashed"}})"),
         "model crashed"},
        {"cut before the reply ended", event(R"({"choices":[{"delta":{"content":"par"}}]})"),
         "ended before the reply did"},
        {"no chunk at all", "data: [DONE]\n\n", "no choices in response"},
        {"a whole body without choices", R"({"object":"list"})", "no choices in response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = assemble(c.body, 0);
        ASSERT_FALSE(reply.ok());
        EXPECT_NE(reply.error().full().find(c.error), std::string::npos) << reply.error().full();
    }
}

}  // namespace
}  // namespace ruvo::llm
