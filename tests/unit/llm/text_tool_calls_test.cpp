/*
 * Checks the recovery of tool calls that a model wrote as plain text instead of in the proper
 * field. The text, the set of known tool names and an id source go into tool_calls_from_text(),
 * which returns either the full list of calls or nothing, in which case the text remains an
 * ordinary answer. A table runs accepted forms, near misses and unknown tools through one loop.
 * The last test covers the two helpers that supply the names and ids.
 */
#include "llm/text_tool_calls.hpp"

#include <gtest/gtest.h>

namespace ruvo::llm {
namespace {

// Shared by both tests: the tools that may be called in the first, and the expected result of
// reading the catalogue in the second.
const std::set<std::string> kKnown = {"write_file", "read_file"};

// Ids in order: call_1, call_2, …
std::function<std::string()> counting_ids() {
    // The counter sits behind a shared_ptr because std::function may be copied; copies then
    // continue one sequence instead of each starting again at call_1.
    auto n = std::make_shared<int>(0);
    return [n] { return "call_" + std::to_string(++*n); };
}

struct Expected {
    std::string name;
    std::string arguments;
};

struct Case {
    const char* what;
    std::string text;
    std::vector<Expected> calls;  // empty: the text stays an answer
};

// A call is accepted only if it makes up the whole text, apart from surrounding white space and a
// leading think block. The same object is a call when alone and plain text after "Here you go:",
// since a model explaining a call must not trigger it.
TEST(TextToolCalls, EachFormBecomesCallsAndEverythingElseStaysText) {
    const std::string args = R"({"path":"a.txt","content":"hi"})";
    // Acceptance is all or nothing: in the list with read_file and format_disk the known tool is
    // not called either. Arguments may be an object, a string holding an object, or missing, which
    // gives {}. A list, or a string such as "a", is refused, and so is an object with a member
    // beyond the expected ones, like "note". A fence may be unlabelled or marked json, but not
    // python.
    const Case cases[] = {
        {"bare object",
         R"({"name":"write_file","arguments":{"path":"a.txt","content":"hi"}})",
         {{"write_file", args}}},
        {"object with white space around",
         "\n  {\"name\": \"read_file\", \"arguments\": {}}  \n",
         {{"read_file", "{}"}}},
        {"arguments as a string",
         R"({"name":"read_file","arguments":"{\"path\":\"b\"}"})",
         {{"read_file", R"({"path":"b"})"}}},
        {"parameters instead of arguments",
         R"({"name":"read_file","parameters":{"path":"b"}})",
         {{"read_file", R"({"path":"b"})"}}},
        {"no arguments at all", R"({"name":"read_file"})", {{"read_file", "{}"}}},
        {"function wrapper",
         R"({"type":"function","function":{"name":"read_file","arguments":{"path":"b"}}})",
         {{"read_file", R"({"path":"b"})"}}},
        {"list of two",
         R"([{"name":"write_file","arguments":{"path":"a.txt","content":"hi"}},)"
         R"({"name":"read_file","arguments":{"path":"a.txt"}}])",
         {{"write_file", args}, {"read_file", R"({"path":"a.txt"})"}}},
        {"tool_call block",
         "<tool_call>\n{\"name\": \"write_file\", \"arguments\": {\"path\": \"a.txt\", "
         "\"content\": \"hi\"}}\n</tool_call>",
         {{"write_file", args}}},
        {"two tool_call blocks",
         "<tool_call>{\"name\":\"read_file\",\"arguments\":{\"path\":\"x\"}}</tool_call>\n"
         "<tool_call>{\"name\":\"read_file\",\"arguments\":{\"path\":\"y\"}}</tool_call>",
         {{"read_file", R"({"path":"x"})"}, {"read_file", R"({"path":"y"})"}}},
        {"fenced json",
         "```json\n{\"name\": \"write_file\", \"arguments\": {\"path\": \"a.txt\", \"content\": "
         "\"hi\"}}\n```",
         {{"write_file", args}}},
        {"fenced without language",
         "```\n[{\"name\":\"read_file\",\"arguments\":{}}]\n```",
         {{"read_file", "{}"}}},
        {"after a thinking block",
         "<think>I should read it.</think>\n{\"name\":\"read_file\",\"arguments\":{}}",
         {{"read_file", "{}"}}},

        // Near misses: text that mentions or resembles a call stays an answer.
        {"plain answer", "The file is written.", {}},
        {"prose before the object", R"(Here you go: {"name":"read_file","arguments":{}})", {}},
        {"prose after the fence",
         "```json\n{\"name\":\"read_file\",\"arguments\":{}}\n```\nThat is how you call it.",
         {}},
        {"text around a tool_call block",
         "I will read it.<tool_call>{\"name\":\"read_file\",\"arguments\":{}}</tool_call>",
         {}},
        {"unclosed tool_call", "<tool_call>{\"name\":\"read_file\",\"arguments\":{}}", {}},
        {"fenced python", "```python\n{\"name\":\"read_file\",\"arguments\":{}}\n```", {}},
        {"JSON answer without a name", R"({"path":"a.txt","content":"hi"})", {}},
        {"extra member", R"({"name":"read_file","arguments":{},"note":"x"})", {}},
        {"arguments a list", R"({"name":"read_file","arguments":["a"]})", {}},
        {"arguments a string that is not an object", R"({"name":"read_file","arguments":"a"})", {}},
        {"empty list", "[]", {}},
        {"list with a non-call", R"([{"name":"read_file","arguments":{}}, 3])", {}},
        {"broken JSON", R"({"name":"read_file","arguments":{)", {}},
        {"empty", "", {}},

        // Tools the catalogue does not hold.
        {"unknown tool", R"({"name":"delete_everything","arguments":{}})", {}},
        {"one unknown in a list",
         R"([{"name":"read_file","arguments":{}},{"name":"format_disk","arguments":{}}])",
         {}},
        {"unknown in a tool_call block",
         "<tool_call>{\"name\":\"get_weather\",\"arguments\":{}}</tool_call>",
         {}},
    };
    for (const auto& c : cases) {
        // A new counter for each case, so the expected ids start at call_1 every time.
        auto got = tool_calls_from_text(c.text, kKnown, counting_ids());
        // Refusal has to be an empty optional, not a list with no calls; the input "[]" is held to
        // this as well.
        if (c.calls.empty()) {
            EXPECT_FALSE(got.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.what;
        // The sizes must agree before the loop indexes both lists with the same i.
        ASSERT_EQ(got->size(), c.calls.size()) << c.what;
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            const ToolCall& call = (*got)[i];
            // The index starts at zero and the ids at one, so the first call must be call_1. This
            // also shows that ids are taken once per call and in the order of the text.
            EXPECT_EQ(call.id, "call_" + std::to_string(i + 1)) << c.what;
            EXPECT_EQ(call.type, "function") << c.what;
            EXPECT_EQ(call.function.name, c.calls[i].name) << c.what;
            // Compared as JSON: the model's spacing need not survive.
            EXPECT_EQ(Json::parse(call.function.arguments), Json::parse(c.calls[i].arguments))
                << c.what;
        }
    }
}

TEST(TextToolCalls, CatalogueNamesAndFreshIds) {
    // The third entry has no function and so no name; it must be skipped without losing the other
    // two.
    const Json catalogue = Json::array(
        {{{"type", "function"}, {"function", {{"name", "write_file"}, {"parameters", {}}}}},
         {{"type", "function"}, {"function", {{"name", "read_file"}}}},
         {{"type", "function"}}});
    // The result is compared as a set, so the order of the catalogue does not matter.
    EXPECT_EQ(catalogue_tool_names(catalogue), kKnown);
    EXPECT_TRUE(catalogue_tool_names(Json::array()).empty());

    const std::string a = new_tool_call_id();
    const std::string b = new_tool_call_id();
    EXPECT_NE(a, b);
    // The prefix "call_" takes 5 characters, leaving 24 for the random-looking part. The size is
    // asserted so that the search from position 5 below really covers those 24.
    ASSERT_EQ(a.size(), 29u);
    EXPECT_TRUE(a.starts_with("call_"));
    // The search starts after the prefix, whose "l" and "_" are not hex digits. Finding nothing
    // means that the rest is lower-case hex; an upper-case digit would fail.
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 5), std::string::npos) << a;
}

}  // namespace
}  // namespace ruvo::llm
