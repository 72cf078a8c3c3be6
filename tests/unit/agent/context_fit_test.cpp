// The order in which a request is shrunk to fit: each step only when the ones before it were
// not enough, and nothing the current task needs is lost.

#include "agent/context_fit.hpp"

#include <gtest/gtest.h>

#include "agent/conversation.hpp"

namespace ruvo::agent {
namespace {

using llm::ChatMessage;
using util::Json;

Json tool(const std::string& name, std::size_t description_bytes) {
    return {{"type", "function"},
            {"function",
             {{"name", name},
              {"description", std::string(description_bytes, 'd')},
              {"parameters", {{"type", "object"}}}}}};
}

const std::vector<ToolGroup> kGroups = {{"files", {"read_file", "write_file"}},
                                        {"web", {"web_fetch"}},
                                        {"desktop", {"click", "see_screen"}}};

Json catalogue() {
    return Json::array({tool("read_file", 400), tool("write_file", 400), tool("web_fetch", 400),
                        tool("click", 400), tool("see_screen", 400)});
}

// Earlier: a question answered with a long file read; now: the task, its call and its result.
std::vector<ChatMessage> conversation(std::size_t old_result, std::size_t new_result) {
    llm::ToolCall old_read{.id = "o1", .function = {"read_file", "{}"}};
    llm::ToolCall new_read{.id = "n1", .function = {"read_file", "{}"}};
    return {ChatMessage::system(std::string(4000, 's')),
            ChatMessage::user("earlier question"),
            ChatMessage::assistant(std::nullopt, {old_read}),
            ChatMessage::tool(std::string(old_result, 'o'), "o1", "read_file"),
            ChatMessage::assistant("earlier answer"),
            ChatMessage::system("Current local date/time is 2026-12-31 05:00."),
            ChatMessage::user("the task"),
            ChatMessage::assistant(std::nullopt, {new_read}),
            ChatMessage::tool(std::string(new_result, 'n'), "n1", "read_file")};
}

std::vector<std::string> names(const Json& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t["function"]["name"]);
    return out;
}

TEST(ContextFit, EachStepRunsOnlyWhenTheOnesBeforeItWereNotEnough) {
    struct Case {
        const char* name;
        std::size_t window, old_result, new_result;
        std::size_t messages;            // kept in the request
        std::vector<std::string> tools;  // offered
        std::size_t cuts;                // shrinking steps taken
    };
    const std::vector<std::string> all = {"read_file", "write_file", "web_fetch", "click",
                                          "see_screen"};
    const std::vector<Case> cases = {
        {"room for everything", 32768, 3000, 3000, 9, all, 0},
        {"capping the results is enough", 8192, 12000, 12000, 9, all, 1},
        {"the old exchange leaves too", 4096, 12000, 3000, 5, all, 2},
        {"then the unused groups, least needed first",
         2600,
         12000,
         3000,
         5,
         {"read_file", "write_file", "web_fetch"},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto conv = conversation(c.old_result, c.new_result);
        const Json tools = catalogue();
        const FittedRequest f = fit_request(
            {.conversation = conv, .catalogue = tools, .groups = kGroups, .window = c.window});
        EXPECT_TRUE(f.fits);
        EXPECT_EQ(f.messages.size(), c.messages);
        EXPECT_EQ(names(f.tools), c.tools);
        EXPECT_EQ(f.cuts.size(), c.cuts) << (f.cuts.empty() ? "" : f.cuts.back());
        // What is sent leaves the reply its room, and max_tokens is that room.
        EXPECT_LE(f.estimated * 105 / 100 + f.max_tokens, c.window + 1);
        EXPECT_GE(f.max_tokens, reply_room(c.window));
        // The task and the date before it always go, the system prompt whole while it fits.
        EXPECT_EQ(f.messages[f.messages.size() - 3].content, "the task");
        EXPECT_EQ(f.messages[0].content, conv[0].content);
    }
}

TEST(ContextFit, ATinyWindowKeepsTheSystemPromptsHeadAndTheConversationIsUntouched) {
    const auto conv = conversation(12000, 12000);
    const auto before = conv;
    const Json tools = catalogue();
    const FittedRequest f =
        fit_request({.conversation = conv, .catalogue = tools, .groups = kGroups, .window = 2048});
    EXPECT_EQ(conv, before);
    ASSERT_TRUE(f.messages[0].content.has_value());
    EXPECT_LT(f.messages[0].content->size(), 4000u);
    EXPECT_GE(f.messages[0].content->size(), 1500u);
    EXPECT_TRUE(f.messages[0].content->starts_with(std::string(1500, 's')));
    // The group in use stays however small the window.
    EXPECT_EQ(names(f.tools), (std::vector<std::string>{"read_file", "write_file"}));
    // The newest result is capped, not dropped: the model still sees what its call returned.
    EXPECT_EQ(f.messages.back().role, llm::Role::Tool);
    EXPECT_TRUE(f.messages.back().content->ends_with(kFitMarker));
}

TEST(ContextFit, AServerThatCountsMoreTokensGetsASmallerRequest) {
    const auto conv = conversation(12000, 3000);
    const Json tools = catalogue();
    const FitInput plain{
        .conversation = conv, .catalogue = tools, .groups = kGroups, .window = 8192};
    FitInput counted = plain;
    counted.ratio = 1.6;
    const FittedRequest a = fit_request(plain);
    const FittedRequest b = fit_request(counted);
    EXPECT_LT(b.estimated, a.estimated);
    EXPECT_LE(static_cast<double>(b.estimated) * 1.6 * 1.05 + static_cast<double>(b.max_tokens),
              8192.0 + 1);
}

}  // namespace
}  // namespace ruvo::agent
