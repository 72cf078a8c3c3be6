/*
 * Checks how a model's free-form reply becomes a list of lessons, and how the steps and messages
 * of a run are boiled down to short text. parse_lessons gets replies with missing, odd and broken
 * fields. failure_lines and should_reflect read the same list of steps, and what_happened gets a
 * conversation with tool calls.
 */
#include "agent/reflection.hpp"

#include <gtest/gtest.h>

namespace ruvo::agent {
namespace {

TEST(Reflection, LessonsAreReadLeniently) {
    const std::string reply = R"(Thoughts first. [
      {"title":" No kind ","content":" stored as fact "},
      {"kind":"skill","title":"","content":"skipped: no title"},
      {"kind":"skill","title":"Half","content":"x","importance":7.5,"tags":["a",3,"b"]},
      {"kind":"episode","title":"Fourth","content":"never looked at"}
    ] trailing [words])";
    // The array is cut from the first '[' to the last ']'. Here that slice runs on to the end of
    // "[words]", so it is not valid JSON and even the well-formed entries are lost.
    auto lessons = parse_lessons(reply);
    ASSERT_EQ(lessons.size(), 0u) << "the last ']' closes a non-array text";

    // The limit of three counts array entries, not accepted lessons: the untitled entry is dropped
    // but uses up a place, so the fourth is not reached and two remain.
    auto ok = parse_lessons(R"(Here: [{"title":" No kind ","content":" stored as fact "},
      {"kind":"skill","title":"","content":"skipped"},
      {"kind":"skill","title":"Half","content":"x","importance":"high","tags":["a",3,"b"]},
      {"kind":"episode","title":"Fourth","content":"never looked at"}] Done.)");
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_EQ(ok[0].kind, "fact");
    EXPECT_EQ(ok[0].title, "No kind");
    EXPECT_EQ(ok[0].content, "stored as fact");
    EXPECT_EQ(ok[0].importance, 5);
    EXPECT_EQ(ok[1].tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ok[1].importance, 5);

    // A whole number keeps its low eight bits instead of being clamped: 300 - 256 = 44. A fraction
    // is not rounded but replaced by the default, 5.
    EXPECT_EQ(parse_lessons(R"([{"title":"t","content":"c","importance":300}])")[0].importance, 44);
    EXPECT_EQ(parse_lessons(R"([{"title":"t","content":"c","importance":7.5}])")[0].importance, 5);
    EXPECT_TRUE(parse_lessons("no array here").empty());
    EXPECT_TRUE(parse_lessons("[not json]").empty());
}

TEST(Reflection, FailureLinesAndTrigger) {
    std::vector<logger::Step> steps = {
        {.kind = logger::StepKind::Goal, .text = "g"},
        {.kind = logger::StepKind::ToolResult,
         .text = std::string(300, 'e'),
         .tool = "web_fetch",
         .ok = false},
        {.kind = logger::StepKind::ToolResult, .text = "fine", .tool = "read_file", .ok = true},
        {.kind = logger::StepKind::Verification, .text = "verify: not done yet — do more"},
        {.kind = logger::StepKind::Reflection,
         .text = "3 tool failures in a row - nudging a re-plan"},
    };
    // Only the failed tool call and the verification give a line. The Reflection step gives none
    // although its text speaks of failures, and the tool's 300 characters are cut to 180.
    auto lines = failure_lines(steps);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "tool `web_fetch` FAILED: " + std::string(180, 'e'));
    EXPECT_EQ(lines[1], "verify: not done yet — do more");
    EXPECT_TRUE(should_reflect(steps));
    EXPECT_FALSE(should_reflect({{.kind = logger::StepKind::Goal, .text = "g"},
                                 {.kind = logger::StepKind::Final, .text = "hi"}}));
}

TEST(Reflection, WhatHappenedNamesToolsAndSpeakers) {
    std::vector<llm::ChatMessage> conv = {llm::ChatMessage::system("sys"),
                                          llm::ChatMessage::user("open it")};
    // No text at all, only calls: the line then lists the tool names in call order, without ids or
    // arguments.
    conv.push_back(llm::ChatMessage::assistant(
        std::nullopt,
        {{"1", "function", {"read_ui", "{}"}}, {"2", "function", {"click_ui", "{}"}}}));
    conv.push_back(llm::ChatMessage::tool("Clicked control #2", "2", "click_ui"));
    conv.push_back(llm::ChatMessage::assistant("   "));
    // A tool result is labelled with the tool's name instead of its role, and the blank assistant
    // message leaves no line.
    EXPECT_EQ(what_happened(conv),
              "system: sys\nuser: open it\nassistant: (called tools: read_ui, click_ui)\nclick_ui: "
              "Clicked control #2\n");
}

}  // namespace
}  // namespace ruvo::agent
