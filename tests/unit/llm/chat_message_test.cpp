/*
 * Pins the JSON form of chat messages and tool calls in both directions: messages from the factory
 * functions are written, compared as exact text and read back, while hand-written JSON probes what
 * the readers accept. Unset fields are left out on writing, and missing optional fields are
 * tolerated on reading. A failed message read shows through ok(), a failed tool call read through
 * an empty optional.
 */
#include "llm/chat_message.hpp"

#include <gtest/gtest.h>

namespace ruvo::llm {
namespace {

TEST(ChatMessage, ConstructorsWriteOnlyTheirFields) {
    ToolCall call{.id = "c1", .function = {.name = "click", .arguments = "{\"x\":1}"}};
    // The comparison is on dumped text, so key order counts as well as content. An empty tool call
    // list must give no tool_calls key and a nullopt content no content key, rather than [] or
    // null.
    const std::pair<ChatMessage, std::string> cases[] = {
        {ChatMessage::system("s"), R"({"role":"system","content":"s"})"},
        {ChatMessage::user("u"), R"({"role":"user","content":"u"})"},
        {ChatMessage::assistant("a"), R"({"role":"assistant","content":"a"})"},
        {ChatMessage::assistant(std::nullopt, {call}),
         R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"click","arguments":"{\"x\":1}"}}]})"},
        {ChatMessage::assistant(std::string("thinking"), {}),
         R"({"role":"assistant","content":"thinking"})"},
        {ChatMessage::tool("ok", "c1", "click"),
         R"({"role":"tool","content":"ok","tool_call_id":"c1","name":"click"})"},
    };
    for (const auto& [msg, json] : cases) {
        EXPECT_EQ(to_json(msg).dump(), json);
        // A field that is written but lost on reading passes the text check above and fails here.
        auto back = message_from_json(to_json(msg));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, msg) << json;
    }
}

TEST(ChatMessage, ReadingToleratesMissingFieldsButNeedsARole) {
    auto minimal = message_from_json(Json::parse(R"({"role":"assistant"})"));
    ASSERT_TRUE(minimal.ok());
    EXPECT_EQ(*minimal, ChatMessage{.role = Role::Assistant});

    // An explicit null counts as absent, so it is not written back either.
    auto nulls =
        message_from_json(Json::parse(R"({"role":"assistant","content":null,"name":null})"));
    ASSERT_TRUE(nulls.ok());
    EXPECT_FALSE(nulls->content.has_value());
    EXPECT_EQ(to_json(*nulls).dump(), R"({"role":"assistant"})");

    // The role must be a string in exact lower case, and the last two inputs are valid JSON but
    // not objects.
    for (const char* bad : {R"({"content":"x"})", R"({"role":null})", R"({"role":3})",
                            R"({"role":"developer"})", R"({"role":"User"})", "[]", "\"user\""}) {
        EXPECT_FALSE(message_from_json(Json::parse(bad)).ok()) << bad;
    }
}

// Only function.name is required; a missing id or arguments reads as empty text and a missing type
// as "function". Arguments must be a string, but its contents are not parsed: "not json at all" is
// kept, while the object {"x":1} is refused.
TEST(ToolCall, ReadingRules) {
    struct Case {
        const char* json;
        std::optional<ToolCall> expected;
    } cases[] = {
        {R"({"id":"a","type":"function","function":{"name":"n","arguments":"{}"}})",
         ToolCall{.id = "a", .function = {"n", "{}"}}},
        {R"({"function":{"name":"n"}})",
         ToolCall{.id = "", .type = "function", .function = {"n", ""}}},
        {R"({"id":"a","type":"custom","function":{"name":"n","arguments":"not json at all"}})",
         ToolCall{.id = "a", .type = "custom", .function = {"n", "not json at all"}}},
        {R"({"id":"a"})", std::nullopt},
        {R"({"function":{"arguments":"{}"}})", std::nullopt},
        {R"({"function":{"name":"n","arguments":{"x":1}}})", std::nullopt},
        {R"({"function":"n"})", std::nullopt},
        {R"("call")", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_call_from_json(Json::parse(c.json)), c.expected) << c.json;
}

}  // namespace
}  // namespace ruvo::llm
