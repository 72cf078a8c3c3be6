/*
 * Checks the remember and recall tools against a real MemoryStore kept in a temporary directory.
 * Calls go through the registry with arguments written as JSON text, so wrongly typed and missing
 * values are easy to pass. What remember did is read back from store snapshots, and recall is
 * judged by its reply text, which depends on the notes remembered earlier in the same test.
 */
#include "tools/memory/memory_tools.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tool_call.hpp"
#include "util/clock.hpp"

namespace ruvo::tools {
namespace {

using ruvo::testing::TempDir;

class MemoryToolsTest : public ::testing::Test {
  protected:
    TempDir dir;
    std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>();
    // Members are built in declaration order, so `dir` and `clock` must stay above `store`, which
    // uses both.
    std::shared_ptr<memory::MemoryStore> store =
        memory::MemoryStore::load(dir / "memory.json", clock);
    ToolRegistry registry;

    void SetUp() override { register_memory_tools(registry, store); }

    util::Result<std::string> call(const std::string& tool, const std::string& args_json) {
        return testing::run_tool_text(registry, tool, Json::parse(args_json));
    }
};

// An integer is cut to its lowest byte and then held within 1 to 10. So 256 leaves 0 and is stored
// as 1, while 300 leaves 44 and is stored as 10. Negative numbers, fractions (even 7.0), strings
// and null all give the default 5.
TEST_F(MemoryToolsTest, RememberReadsImportanceFromItsLowestByte) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 5},
        {R"(,"importance":7)", 7},
        {R"(,"importance":0)", 1},
        {R"(,"importance":11)", 10},
        {R"(,"importance":256)", 1},
        {R"(,"importance":300)", 10},
        {R"(,"importance":7.5)", 5},
        {R"(,"importance":7.0)", 5},
        {R"(,"importance":-3)", 5},
        {R"(,"importance":"7")", 5},
        {R"(,"importance":null)", 5},
    };
    int n = 0;
    for (const auto& [extra, stored] : cases) {
        // Each row needs a new title: a repeated one would update the existing note instead of
        // adding one at the back, where the check looks.
        const std::string title = "note " + std::to_string(n++);
        // `extra` brings its own leading comma, so the empty row still yields valid JSON with no
        // importance at all.
        auto r = call("remember", R"({"title":")" + title + R"(","content":"c")" + extra + "}");
        ASSERT_TRUE(r.ok()) << extra;
        auto notes = store->snapshot();
        EXPECT_EQ(int(notes.back().importance), stored) << extra;
    }
}

// A kind that is not a string falls back to "fact". Tags that are not strings are skipped one by
// one, and a `tags` value that is not an array gives no tags; neither makes the call fail.
TEST_F(MemoryToolsTest, RememberDefaultsKindAndFiltersTags) {
    auto r =
        call("remember", R"({"kind":3,"title":"Editor","content":"vim","tags":["a",1,"b",null]})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "Remembered (fact): Editor");
    auto m = store->snapshot().back();
    EXPECT_EQ(m.kind, "fact");
    EXPECT_EQ(m.tags, (std::vector<std::string>{"a", "b"}));

    ASSERT_TRUE(
        call("remember", R"({"kind":"skill","title":"Zip","content":"use zip","tags":"x"})").ok());
    EXPECT_TRUE(store->snapshot().back().tags.empty());
    EXPECT_EQ(store->snapshot().back().kind, "skill");
}

// Titles are compared without outer blanks and without regard to case. The match keeps the stored
// title and takes the new content, so the store still holds one note.
TEST_F(MemoryToolsTest, RememberOfAKnownNoteAnswersWithTheStoredTitle) {
    ASSERT_TRUE(call("remember", R"({"title":"Timezone","content":"UTC"})").ok());
    auto r = call("remember", R"({"title":"  timezone ","content":"CET"})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "Remembered (fact): Timezone");
    ASSERT_EQ(store->snapshot().size(), 1u);
    EXPECT_EQ(store->snapshot()[0].content, "CET");
}

// Arguments that are not an object at all, such as [1,2], are reported like a missing title
// instead of causing another kind of error.
TEST_F(MemoryToolsTest, MissingRequiredArgumentsStoreNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"content":"c"})", "missing string argument 'title'"},
        {R"({"title":"t"})", "missing string argument 'content'"},
        {R"({"title":5,"content":"c"})", "missing string argument 'title'"},
        {R"([1,2])", "missing string argument 'title'"},
    };
    for (const auto& [args, message] : cases) {
        auto r = call("remember", args);
        ASSERT_FALSE(r.ok()) << args;
        EXPECT_EQ(r.error().message, message);
    }
    EXPECT_TRUE(store->snapshot().empty());

    auto r = call("recall", "{}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "missing string argument 'query'");
}

// Ranking orders the notes but does not drop those without a match: Editor is still listed, after
// Printer, although it was stored first.
TEST_F(MemoryToolsTest, RecallListsNotesInRankOrder) {
    auto empty = call("recall", R"({"query":"printer"})");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, "(no relevant memories yet)");

    ASSERT_TRUE(call("remember", R"({"title":"Editor","content":"prefers vim"})").ok());
    ASSERT_TRUE(
        call("remember", R"({"kind":"preference","title":"Printer","content":"floor 2 printer"})")
            .ok());
    auto r = call("recall", R"({"query":"printer"})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "- [preference] Printer: floor 2 printer\n- [fact] Editor: prefers vim\n");

    // Stop words only: nothing, even with notes in the store.
    auto none = call("recall", R"({"query":"is it a"})");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, "(no relevant memories yet)");
}

TEST_F(MemoryToolsTest, RecallReturnsAtMostSixNotes) {
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(
            call("remember", R"({"title":"n)" + std::to_string(i) + R"(","content":"body"})").ok());
    }
    auto r = call("recall", R"({"query":"body"})");
    ASSERT_TRUE(r.ok());
    // Each listed note ends in one newline and these bodies contain none, so counting newlines
    // counts notes.
    EXPECT_EQ(std::count(r->begin(), r->end(), '\n'), 6);
}

}  // namespace
}  // namespace ruvo::tools
