/*
 * Checks how a chat request is reshaped after a server refuses it. The refusal's status and body
 * are matched against the request that was sent, giving a fix that either drops one field or turns
 * list content into plain text. Fixes are gathered by learn() into a RequestAdaptation, which
 * adapt_request() then applies to a request. The first test covers which refusals give a fix, the
 * second how fixes add up and what they change.
 */
#include "llm/request_adaptation.hpp"

#include <gtest/gtest.h>

namespace ruvo::llm {
namespace {

// Content as a list holding nothing but text, the kind that can be flattened to one string without
// losing anything.
Json text_parts(const std::string& a, const std::string& b) {
    return Json::array({{{"type", "text"}, {"text", a}}, {{"type", "text"}, {"text", b}}});
}

// Content with an image among its parts; flattening it would lose the image, so it must stay a
// list.
Json image_parts() {
    return Json::array(
        {{{"type", "text"}, {"text", "what?"}},
         {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,AA"}}}}});
}

// The baseline request. The cases depend on which fields it has: tools, tool_choice and top_p can
// be named by a refusal, while seed is absent on purpose.
Json request_with_tools() {
    return Json{{"model", "m"},
                {"messages", Json::array({{{"role", "user"}, {"content", "hi"}}})},
                {"temperature", 0.6},
                {"top_p", 0.95},
                {"max_tokens", 8192},
                {"stream", false},
                {"tools", Json::array({{{"type", "function"}}})},
                {"tool_choice", "auto"}};
}

TEST(RequestAdaptation, RefusalsThatNameSomethingToLeaveOut) {
    // The two variants differ from the baseline only in the first message's content, so a changed
    // outcome comes from the content alone.
    Json listed = request_with_tools();
    listed["messages"][0]["content"] = text_parts("a", "b");
    Json with_image = request_with_tools();
    with_image["messages"][0]["content"] = image_parts();

    // Each case expects exactly one kind of fix: a field to drop, or plain content with no field.
    // Field names are found in any case, so TOP_P drops top_p. Both list-content bodies also
    // mention messages, which is a field of the request, yet no drop may result.
    struct Case {
        const char* what;
        int status;
        std::string body;
        Json request;
        std::optional<std::string> drop;
        bool plain = false;
    } cases[] = {
        {"vLLM on tool_choice", 400,
         R"({"object":"error","message":"\"auto\" tool choice requires --enable-auto-tool-choice","param":"tool_choice"})",
         request_with_tools(), "tool_choice"},
        {"pydantic 422", 422,
         R"({"detail":[{"loc":["body","tool_choice"],"msg":"extra fields not permitted"}]})",
         request_with_tools(), "tool_choice"},
        {"tools not supported", 400, R"({"error":"model does not support tools"})",
         request_with_tools(), "tools"},
        {"upper case field", 400, "Unknown parameter: TOP_P", request_with_tools(), "top_p"},
        {"Go server on list content", 400,
         R"({"error":"json: cannot unmarshal array into Go struct field Message.messages.content of type string"})",
         listed, std::nullopt, true},
        {"python on list content", 422, "messages.0.content: Input should be a valid string",
         listed, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto fix = fix_for_refusal(c.status, c.body, c.request);
        // Asserted first, because the lines below dereference the fix.
        ASSERT_TRUE(fix.has_value()) << c.what;
        EXPECT_EQ(fix->drop_field, c.drop) << c.what;
        EXPECT_EQ(fix->plain_content, c.plain) << c.what;
    }

    // Refusals that must give no fix, so the server's answer stands. Status 500 is ignored even
    // though its body names tool_choice. Names match as whole words with the underscore counted as
    // part of the word, so "tools_enabled" does not drop tools. A complaint about content counts
    // only if the request has list content that is text alone.
    struct Stands {
        const char* what;
        int status;
        std::string body;
        Json request;
    } stands[] = {
        {"not a refusal status", 500, "tool_choice is broken", request_with_tools()},
        {"names nothing", 400, "bad request", request_with_tools()},
        {"names a field the request lacks", 400, "unknown field seed", request_with_tools()},
        {"the model and messages are never left out", 400, "model is required; messages empty",
         request_with_tools()},
        {"a word that only contains a field name", 400, "tools_enabled=false",
         Json{{"model", "m"}, {"tools", Json::array()}}},
        {"content complaint without list content", 400, "cannot unmarshal array into content",
         request_with_tools()},
        {"content complaint when the list holds an image", 400,
         "cannot unmarshal array into content", with_image},
    };
    for (const auto& s : stands) {
        EXPECT_FALSE(fix_for_refusal(s.status, s.body, s.request).has_value()) << s.what;
    }
}

TEST(RequestAdaptation, AdaptedRequestLeavesOutFieldsAndFlattensTextOnly) {
    Json request = request_with_tools();
    // One message for each content form: text parts, parts with an image, and a plain string.
    request["messages"] = Json::array({{{"role", "user"}, {"content", text_parts("one", "two")}},
                                       {{"role", "user"}, {"content", image_parts()}},
                                       {{"role", "assistant"}, {"content", "plain"}}});
    RequestAdaptation a;
    EXPECT_TRUE(a.empty());
    // With nothing learned, the request must come through unchanged.
    EXPECT_EQ(adapt_request(request, a), request);

    // The return value tells whether the fix added anything. A caller that resends only on true
    // cannot loop on a server that keeps giving the same refusal.
    EXPECT_TRUE(learn(a, RequestFix{.drop_field = "tools"}));
    EXPECT_FALSE(learn(a, RequestFix{.drop_field = "tools"}));  // nothing new to try
    EXPECT_TRUE(learn(a, RequestFix{.plain_content = true}));
    EXPECT_FALSE(learn(a, RequestFix{.plain_content = true}));

    // Both fixes apply together. Only "tools" was learned, so the missing tool_choice below
    // follows from that and not from a fix of its own.
    const Json out = adapt_request(request, a);
    EXPECT_FALSE(out.contains("tools"));
    EXPECT_FALSE(out.contains("tool_choice")) << "a choice without tools is left out too";
    EXPECT_EQ(out["top_p"], 0.95);
    // The text parts are joined with a newline: "one" and "two" become a single string.
    EXPECT_EQ(out["messages"][0]["content"], "one\ntwo");
    EXPECT_EQ(out["messages"][1]["content"], image_parts()) << "image parts are kept";
    EXPECT_EQ(out["messages"][2]["content"], "plain");
}

}  // namespace
}  // namespace ruvo::llm
