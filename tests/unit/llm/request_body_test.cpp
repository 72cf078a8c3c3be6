// The hand-written request serialiser must give exactly the text of the general JSON writer.

#include <gtest/gtest.h>

#include "llm/chat_message.hpp"

namespace ruvo::llm {
namespace {

using util::Json;

// Each message is written twice, once by append_message_json and once through to_json and
// dump_json, and the two texts must match byte for byte, escapes and key order included.
TEST(RequestBody, MessagesSerialiseLikeTheJsonWriter) {
    // The NUL is added as a one-character std::string because a literal would end at it. The
    // malformed text holds a lone lead byte, a byte UTF-8 never uses, an encoded surrogate half
    // and sequences cut short. Absent content and empty content are separate cases.
    const std::vector<ChatMessage> cases = {
        ChatMessage::system("plain text"),
        ChatMessage::user("quotes \" backslash \\ newline \n tab \t cr \r bell \a nul " +
                          std::string(1, '\0') + " end"),
        ChatMessage::user("unicode: café 🐾 — €"),
        ChatMessage::user(
            std::string("bad utf8: \xC3 \xFF \xED\xA0\x80 \xE2\x82 \xF0\x9F\x90 end")),
        ChatMessage::assistant(std::nullopt,
                               {{"call_1", "function", {"read_file", R"({"path":"C:\\x"})"}},
                                {"", "function", {"wait", ""}}}),
        ChatMessage::assistant(std::string(""), {}),
        ChatMessage::tool("result", "call_1", "read_file"),
    };
    for (const auto& m : cases) {
        std::string fast;
        append_message_json(fast, m);
        EXPECT_EQ(fast, util::dump_json(to_json(m))) << util::dump_json(to_json(m));
    }
}

// The body is parsed back before checking, so values count here and key order does not.
TEST(RequestBody, BodyCarriesEverySettingAndToolsOnlyWhenGiven) {
    const std::vector<ChatMessage> msgs = {ChatMessage::system("s"), ChatMessage::user("u")};
    const Json tools = Json::array({{{"type", "function"}, {"function", {{"name", "wait"}}}}});

    // No settings are passed, so the numbers checked below are the defaults.
    Json with = Json::parse(chat_request_body("m1", msgs, tools));
    EXPECT_EQ(with["model"], "m1");
    EXPECT_EQ(with["messages"], to_json(msgs));
    EXPECT_EQ(with["temperature"], 0.6);
    EXPECT_EQ(with["top_p"], 0.95);
    EXPECT_EQ(with["max_tokens"], 8192);
    EXPECT_EQ(with["stream"], false);
    EXPECT_FALSE(with.contains("stream_options"));
    EXPECT_EQ(with["tools"], tools);

    Json streamed =
        Json::parse(chat_request_body("m1", msgs, tools, {.max_tokens = 900, .stream = true}));
    EXPECT_EQ(streamed["max_tokens"], 900);
    EXPECT_EQ(streamed["stream"], true);
    EXPECT_EQ(streamed["stream_options"], (Json{{"include_usage", true}}));
    EXPECT_EQ(with["tool_choice"], "auto");

    // An empty array, null and an empty object all mean no tools, and then tool_choice must go as
    // well.
    for (const Json& none : {Json::array(), Json(), Json::object()}) {
        Json without = Json::parse(chat_request_body("m1", msgs, none));
        EXPECT_FALSE(without.contains("tools"));
        EXPECT_FALSE(without.contains("tool_choice"));
    }
}

}  // namespace
}  // namespace ruvo::llm
