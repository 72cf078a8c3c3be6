/*
 * Checks the tools that schedule, list and cancel tasks, using a real ScheduleStore that saves to
 * a temporary directory. A manual clock and a fixed UTC zone make each expected time a constant
 * that can be worked out by hand. Tools are called through the registry, and the tests then look
 * at the stored tasks, the reply text and sometimes the saved file. scheduler::take_due plays the
 * part of the running scheduler: calling it with a chosen time fires what is due by then.
 */
#include "tools/schedule/schedule_tools.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "local_zone.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "test_support.hpp"
#include "tool_call.hpp"

namespace ruvo::tools {
namespace {

using ruvo::testing::LocalZone;
using ruvo::testing::read_text;
using ruvo::testing::TempDir;
using ruvo::testing::utc_ms;
using scheduler::ScheduledTask;

// The answer when no usable timing is left, whether none was given or the given ones were
// negative, fractional or of the wrong type.
constexpr const char* kTimingError =
    "provide exactly one timing: in_minutes, daily_at ('HH:MM'), or every_minutes";

class ScheduleToolsTest : public ::testing::Test {
  protected:
    void SetUp() override { register_schedule_tools(registry, store, clock); }

    util::Result<std::string> call(const std::string& name, const Json& args) {
        return testing::run_tool_text(registry, name, args);
    }
    // Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one. An empty store therefore gives a default task, which fails the
    // caller's checks instead of being read out of range.
    ScheduledTask only_task() {
        auto tasks = store->tasks();
        EXPECT_EQ(tasks.size(), 1u);
        return tasks.empty() ? ScheduledTask{} : tasks[0];
    }

    // The zone matters because daily_at and the printed times are in local time; in UTC they agree
    // with the utc_ms values.
    LocalZone zone{"UTC"};
    TempDir dir;
    std::shared_ptr<scheduler::ScheduleStore> store =
        std::make_shared<scheduler::ScheduleStore>(dir / "schedules.json");
    // The 30 seconds are there on purpose: replies show whole minutes, so a run at this very
    // moment prints as 10:15.
    const std::int64_t now = utc_ms(2026, 5, 4, 10, 15, 30);
    std::shared_ptr<util::ManualClock> clock =
        std::make_shared<util::ManualClock>(util::TimePoint{std::chrono::milliseconds{now}});
    ToolRegistry registry;
};

TEST_F(ScheduleToolsTest, InMinutesZeroFiresAtTheNextCheck) {
    auto r = call("schedule_task", {{"prompt", "  stretch  "}, {"in_minutes", 0}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    ScheduledTask t = only_task();
    EXPECT_EQ(*r, "Scheduled (once). Next run: 2026-05-04 10:15. id=" + t.id +
                      ". I'll wake up and do it automatically.");
    EXPECT_TRUE(std::regex_match(t.id, std::regex("[0-9a-f]{8}"))) << t.id;
    EXPECT_EQ(t.prompt, "  stretch  ") << "stored unchanged";
    EXPECT_EQ(t.created_ms, static_cast<std::uint64_t>(now));
    EXPECT_EQ(t.runs, 0u);
    EXPECT_FALSE(t.last_run_ms.has_value());

    // The task was due at `now` itself, so a check 20 seconds later must return it.
    auto due = scheduler::take_due(*store, now + 20'000);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].prompt, "  stretch  ");
}

// daily_at is tried first, then every_minutes, then in_minutes. A value of the wrong type or a
// negative one is passed over, and the next timing is used. At 10:15 the time "7:5" has already
// gone by, so it runs tomorrow at 07:05, while 23:00 is still today. `at` keeps the text as given,
// blanks included.
TEST_F(ScheduleToolsTest, TimingChoiceAndPrecedence) {
    struct Case {
        const char* what;
        Json timing;
        const char* kind;
        std::optional<std::uint64_t> every_secs;
        std::optional<std::string> at;
        std::int64_t next;
    } cases[] = {
        {"every 0 is one minute",
         {{"every_minutes", 0}},
         "interval",
         60,
         std::nullopt,
         now + 60'000},
        {"every beats in",
         {{"every_minutes", 5}, {"in_minutes", 1}},
         "interval",
         300,
         std::nullopt,
         now + 300'000},
        {"daily_at as a number is ignored",
         {{"daily_at", 12}, {"in_minutes", 5}},
         "once",
         std::nullopt,
         std::nullopt,
         now + 300'000},
        {"daily beats every",
         {{"daily_at", "7:5"}, {"every_minutes", 5}},
         "daily",
         std::nullopt,
         "7:5",
         utc_ms(2026, 5, 5, 7, 5)},
        {"daily later today",
         {{"daily_at", " 23:00 "}},
         "daily",
         std::nullopt,
         " 23:00 ",
         utc_ms(2026, 5, 4, 23, 0)},
        {"negative every falls through",
         {{"every_minutes", -1}, {"in_minutes", 2}},
         "once",
         std::nullopt,
         std::nullopt,
         now + 120'000},
    };
    for (const auto& c : cases) {
        // Each row needs a store of its own, since only_task() expects a single task; the path can
        // be reused.
        store = std::make_shared<scheduler::ScheduleStore>(dir / "schedules.json");
        registry = ToolRegistry{};
        register_schedule_tools(registry, store, clock);
        // The rows are const, so the prompt is added to a copy.
        Json args = c.timing;
        args["prompt"] = "p";
        auto r = call("schedule_task", args);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
        ScheduledTask t = only_task();
        EXPECT_EQ(t.kind, c.kind) << c.what;
        EXPECT_EQ(t.every_secs, c.every_secs) << c.what;
        EXPECT_EQ(t.at, c.at) << c.what;
        EXPECT_EQ(t.next_run_ms, static_cast<std::uint64_t>(c.next)) << c.what;
        EXPECT_TRUE(t.enabled) << c.what;
    }
}

// A daily_at string that cannot be read is an error even beside a valid in_minutes, unlike a
// daily_at number, which is ignored. "12" without minutes counts as unreadable.
TEST_F(ScheduleToolsTest, RefusalsStoreNothing) {
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        {{{"in_minutes", 5}}, "missing string argument 'prompt'"},
        {{{"prompt", 7}, {"in_minutes", 5}}, "missing string argument 'prompt'"},
        {{{"prompt", "p"}, {"daily_at", "24:00"}}, "daily_at must be 'HH:MM' (24h)"},
        {{{"prompt", "p"}, {"daily_at", "12:60"}}, "daily_at must be 'HH:MM' (24h)"},
        {{{"prompt", "p"}, {"daily_at", "noon"}}, "daily_at must be 'HH:MM' (24h)"},
        {{{"prompt", "p"}, {"daily_at", "12"}, {"in_minutes", 5}},
         "daily_at must be 'HH:MM' (24h)"},
        {{{"prompt", "p"}}, kTimingError},
        {{{"prompt", "p"}, {"in_minutes", -5}}, kTimingError},
        {{{"prompt", "p"}, {"in_minutes", 1.5}}, kTimingError},
        {{{"prompt", "p"}, {"every_minutes", "5"}}, kTimingError},
    };
    for (const auto& c : cases) {
        auto r = call("schedule_task", c.args);
        ASSERT_FALSE(r.ok()) << c.args.dump();
        EXPECT_EQ(r.error().message, c.error) << c.args.dump();
    }
    EXPECT_TRUE(store->tasks().empty());
    // A refusal must not even create the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "schedules.json"));
}

// The value is 2^64 - 1 minutes, which would overflow once turned into milliseconds. The time must
// end up far in the future instead, too far to print, so the reply shows "?".
TEST_F(ScheduleToolsTest, HugeMinutesDoNotWrapAround) {
    auto r = call("schedule_task", {{"prompt", "p"}, {"in_minutes", 18446744073709551615ULL}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_GT(only_task().next_run_ms, static_cast<std::uint64_t>(now)) << "wrapped into the past";
    EXPECT_NE(r->find("Next run: ?."), std::string::npos) << *r;
    EXPECT_TRUE(scheduler::take_due(*store, now + 3'600'000).empty());
}

TEST_F(ScheduleToolsTest, ListShowsEnabledTasksInOrderWithPromptsCut) {
    EXPECT_EQ(*call("list_schedules", Json::object()), "No scheduled tasks.");

    // The list cuts prompts at 80 characters, not bytes: 79 x and the "é" fit, though they take 81
    // bytes, and "TAIL" is dropped. A cut at 80 bytes would split the "é".
    const std::string long_prompt = std::string(79, 'x') + "éTAIL";
    ASSERT_TRUE(call("schedule_task", {{"prompt", long_prompt}, {"every_minutes", 90}}).ok());
    ASSERT_TRUE(call("schedule_task", {{"prompt", "water plants"}, {"daily_at", "7:5"}}).ok());
    ASSERT_TRUE(call("schedule_task", {{"prompt", "call mum"}, {"in_minutes", 1}}).ok());
    // Taken before anything fires, to have the ids for the expected text.
    auto tasks = store->tasks();
    scheduler::take_due(*store, now + 60'000);  // the one-shot fires and drops out of the list

    EXPECT_EQ(*call("list_schedules", Json::object()),
              "Scheduled tasks:\n"
              "- [" +
                  tasks[0].id + "] every 90 min — next 2026-05-04 11:45 — \"" +
                  std::string(79, 'x') +
                  "é\"\n"
                  "- [" +
                  tasks[1].id + "] daily at 7:5 — next 2026-05-05 07:05 — \"water plants\"\n");
    EXPECT_NE(read_text(dir / "schedules.json").find(long_prompt), std::string::npos)
        << "the file keeps it whole";
}

TEST_F(ScheduleToolsTest, CancelRemovesDisabledTasksTooAndRewritesTheFileEitherWay) {
    ASSERT_TRUE(call("schedule_task", {{"prompt", "a"}, {"in_minutes", 0}}).ok());
    ASSERT_TRUE(call("schedule_task", {{"prompt", "b"}, {"every_minutes", 1}}).ok());
    const auto tasks = store->tasks();
    // At `now` only "a" is due, since the first run of "b" is a minute away. A fired one-shot
    // stays in the store, disabled, so it can still be cancelled by id.
    scheduler::take_due(*store, now);  // "a" fires and is disabled
    ASSERT_FALSE(store->tasks()[0].enabled);

    EXPECT_EQ(*call("cancel_schedule", {{"id", tasks[0].id}}),
              "Cancelled schedule " + tasks[0].id + ".");
    ASSERT_EQ(store->tasks().size(), 1u);
    EXPECT_EQ(store->tasks()[0].id, tasks[1].id);

    const std::string before = read_text(dir / "schedules.json");
    // With the file gone, its return with the same text proves that cancelling an unknown id saves
    // the store again, though no task was removed.
    std::filesystem::remove(dir / "schedules.json");
    EXPECT_EQ(*call("cancel_schedule", {{"id", "deadbeef"}}), "No schedule with id deadbeef.");
    EXPECT_EQ(read_text(dir / "schedules.json"), before);

    auto missing = call("cancel_schedule", Json::object());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "missing string argument 'id'");
}

}  // namespace
}  // namespace ruvo::tools
