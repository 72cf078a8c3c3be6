/*
 * Exercises the parts that scheduled tasks rest on: reading a clock time, finding the next daily
 * run in local time, turning a task into JSON and back, and keeping the task list in a file.
 * Instants are epoch milliseconds built with utc_ms, while LocalZone sets the process time zone,
 * so each daily expectation is a UTC instant for a local wall-clock time. The store tests write or
 * change a file in a temporary directory and then load it again, which shows what reached the disk
 * and not just what is in memory.
 */
#include "scheduler/schedule_store.hpp"

#include <gtest/gtest.h>

#include <string>

#include "local_zone.hpp"
#include "test_support.hpp"

namespace ruvo::scheduler {
namespace {

using ruvo::testing::LocalZone;
using ruvo::testing::read_text;
using ruvo::testing::TempDir;
using ruvo::testing::utc_ms;
using ruvo::testing::write_text;
using util::Json;

// These are milliseconds, the unit of the instants below, so kDay is 86,400,000.
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// Spaces around either number and a leading plus are accepted, but a minus, a space inside a
// number or trailing text is not. An hour too large for 32 bits must give no value instead of
// wrapping round to one that looks valid.
TEST(ParseHhMm, AcceptsOnlyHoursAndMinutesInRange) {
    struct Case {
        const char* text;
        std::optional<std::pair<unsigned, unsigned>> want;
    } cases[] = {
        {"7:5", std::pair{7u, 5u}},
        {" 07 : 05 ", std::pair{7u, 5u}},
        {"+9:+30", std::pair{9u, 30u}},
        {"0:0", std::pair{0u, 0u}},
        {"23:59", std::pair{23u, 59u}},
        {"24:00", std::nullopt},
        {"12:60", std::nullopt},
        {"noon", std::nullopt},
        {"12", std::nullopt},
        {"", std::nullopt},
        {":30", std::nullopt},
        {"-1:30", std::nullopt},
        {"12:30:00", std::nullopt},  // split at the first ':' leaves "30:00"
        {"12:3x", std::nullopt},
        {"1 2:30", std::nullopt},
        {"99999999999:00", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hh_mm(c.text), c.want) << '"' << c.text << '"';
}

TEST(NextDailyRun, TodayWhenAheadTomorrowWhenPassed) {
    LocalZone zone("Europe/Berlin");
    const std::int64_t now = utc_ms(2026, 6, 10, 6, 0);  // 08:00 local (UTC+2)
    // 09:30 in Berlin is 07:30 UTC in summer and still ahead of 08:00 local, so the run stays on
    // the same date.
    EXPECT_EQ(next_daily_run(9, 30, now), utc_ms(2026, 6, 10, 7, 30));
    // 07:00 local has passed, so the run moves to the next day, where 07:00 local is 05:00 UTC.
    EXPECT_EQ(next_daily_run(7, 0, now), utc_ms(2026, 6, 11, 5, 0));
    // Exactly now is not "after now".
    EXPECT_EQ(next_daily_run(8, 0, now), now + kDay);
    // Midnight local is already the next UTC day's evening before.
    EXPECT_EQ(next_daily_run(0, 0, now), utc_ms(2026, 6, 10, 22, 0));
}

TEST(NextDailyRun, DaylightSavingChangesInTwoZones) {
    struct Case {
        const char* zone;
        const char* what;
        unsigned hour, minute;
        std::int64_t now, want;
    };
    // A skipped 02:30 in Berlin runs at 01:00 UTC, which is 03:00 CEST, and not at 03:30. A
    // repeated 02:30 runs at its CEST instant, 00:30 UTC, and the next day's run is at 01:30 UTC
    // because the offset is then one hour. For 09:00 across the spring jump, adding a fixed 24
    // hours to 08:00 UTC would land on 10:00 local; the calendar day has to advance instead,
    // giving 07:00 UTC.
    const Case cases[] = {
        // Berlin 2026-03-29: 02:00 CET jumps to 03:00 CEST; 2026-10-25: 03:00 CEST back to 02:00.
        {"Europe/Berlin", "skipped: the first instant after the jump", 2, 30,
         utc_ms(2026, 3, 29, 0, 0), utc_ms(2026, 3, 29, 1, 0)},
        {"Europe/Berlin", "just after the jump", 3, 30, utc_ms(2026, 3, 29, 0, 0),
         utc_ms(2026, 3, 29, 1, 30)},
        {"Europe/Berlin", "twice: the first one", 2, 30, utc_ms(2026, 10, 24, 23, 0),
         utc_ms(2026, 10, 25, 0, 30)},
        {"Europe/Berlin", "twice, after the first: tomorrow, not the repeat", 2, 30,
         utc_ms(2026, 10, 25, 0, 30), utc_ms(2026, 10, 26, 1, 30)},
        {"Europe/Berlin", "passed before the jump: the same wall clock tomorrow", 9, 0,
         utc_ms(2026, 3, 28, 11, 0), utc_ms(2026, 3, 29, 7, 0)},
        // New York 2026-03-08: 02:00 EST jumps to 03:00 EDT; 2026-11-01: 02:00 EDT back to 01:00.
        {"America/New_York", "skipped: the first instant after the jump", 2, 30,
         utc_ms(2026, 3, 8, 5, 0), utc_ms(2026, 3, 8, 7, 0)},
        {"America/New_York", "skipped, after the jump: tomorrow", 2, 30, utc_ms(2026, 3, 8, 7, 0),
         utc_ms(2026, 3, 9, 6, 30)},
        {"America/New_York", "twice: the first one", 1, 30, utc_ms(2026, 11, 1, 4, 0),
         utc_ms(2026, 11, 1, 5, 30)},
        {"America/New_York", "twice, after the first: tomorrow, not the repeat", 1, 30,
         utc_ms(2026, 11, 1, 5, 30), utc_ms(2026, 11, 2, 6, 30)},
    };
    for (const auto& c : cases) {
        // The zone lives for one iteration, so the earlier TZ value is back before the next row
        // sets its own.
        LocalZone zone(c.zone);
        EXPECT_EQ(next_daily_run(c.hour, c.minute, c.now), c.want) << c.zone << ": " << c.what;
    }
}

// The same instant is asked about under two zones in one process, so a result that kept the first
// zone would fail the second check. In New York 13:00 is 18:00 UTC in January.
TEST(NextDailyRun, FollowsTheLocalZone) {
    const std::int64_t now = utc_ms(2026, 1, 15, 12, 0);
    {
        LocalZone zone("UTC");
        EXPECT_EQ(next_daily_run(13, 0, now), utc_ms(2026, 1, 15, 13, 0));
    }
    {
        LocalZone zone("America/New_York");  // 07:00 local
        EXPECT_EQ(next_daily_run(13, 0, now), utc_ms(2026, 1, 15, 18, 0));
    }
}

// A valid interval task with at and last_run_ms left unset. Tests change only the fields they care
// about, and two calls give equal tasks with the same id.
ScheduledTask sample_task() {
    ScheduledTask t;
    t.id = "0a1b2c3d";
    t.prompt = "check the disk";
    t.kind = "interval";
    t.every_secs = 1800;
    t.next_run_ms = 1'700'000'600'000;
    t.enabled = true;
    t.created_ms = 1'700'000'000'000;
    t.runs = 0;
    return t;
}

TEST(ScheduledTaskJson, KeyOrderAndOptionalKeysOnlyWhenPresent) {
    ScheduledTask t = sample_task();
    // Comparing the dumped text, not the parsed value, pins the key order as well. The optional at
    // and lastRunMs are left out entirely here instead of being written as null.
    EXPECT_EQ(util::dump_json(task_to_json(t)),
              R"({"id":"0a1b2c3d","prompt":"check the disk","kind":"interval","everySecs":1800,)"
              R"("nextRunMs":1700000600000,"enabled":true,"createdMs":1700000000000,"runs":0})");
    t.kind = "daily";
    t.every_secs.reset();
    t.at = "7:5";
    t.last_run_ms = 1'700'000'300'000;
    t.runs = 3;
    EXPECT_EQ(util::dump_json(task_to_json(t)),
              R"({"id":"0a1b2c3d","prompt":"check the disk","kind":"daily","at":"7:5",)"
              R"("nextRunMs":1700000600000,"enabled":true,"createdMs":1700000000000,)"
              R"("lastRunMs":1700000300000,"runs":3})");
    // The round trip uses the daily form, so it covers at and lastRunMs being present and
    // everySecs being absent.
    auto back = task_from_json(task_to_json(t));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, t);
}

// Each case changes a single key of a record known to be good, so a rejection can only come from
// that key. Optional keys are checked too: everySecs may be absent, but it may not be text.
TEST(ScheduledTaskJson, RejectsBadRecordsAndIgnoresUnknownKeys) {
    const Json good = task_to_json(sample_task());
    Json with_extra = good;
    with_extra["colour"] = "blue";
    EXPECT_TRUE(task_from_json(with_extra).has_value());

    struct Case {
        const char* what;
        const char* key;
        Json value;  // null: remove the key
    } cases[] = {
        {"missing id", "id", nullptr},
        {"missing nextRunMs", "nextRunMs", nullptr},
        {"missing enabled", "enabled", nullptr},
        {"missing runs", "runs", nullptr},
        {"negative time", "nextRunMs", -5},
        {"fractional time", "createdMs", 1.5},
        {"runs beyond 32 bits", "runs", 4294967296ULL},
        {"enabled as text", "enabled", "yes"},
        {"everySecs as text", "everySecs", "60"},
        {"at as number", "at", 730},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one damaged key from carrying over into the next.
        Json j = good;
        if (c.value.is_null())
            j.erase(c.key);
        else
            j[c.key] = c.value;
        EXPECT_FALSE(task_from_json(j).has_value()) << c.what;
    }
}

// Loading is all or nothing: the first record is valid, yet it is not kept once the second fails.
// The old content survives unchanged in a copy whose path is logged, so the user's tasks can still
// be recovered by hand.
TEST(ScheduleStore, OneBadRecordSetsTheFileAsideAndStartsEmpty) {
    TempDir dir;
    const auto file = dir / "schedules.json";
    Json arr = Json::array({task_to_json(sample_task()), task_to_json(sample_task())});
    arr[1].erase("prompt");
    write_text(file, arr.dump());

    // The capture has to exist before load, because the message is written during that call.
    testing::CapturedLog log;
    auto store = ScheduleStore::load(file);
    EXPECT_TRUE(store->tasks().empty());
    auto aside = testing::set_aside_copies(file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_text(aside[0]), arr.dump());
    EXPECT_NE(log.text().find(aside[0].string()), std::string::npos) << log.text();

    // The original path is usable again after the bad file was set aside. The different id shows
    // that the reloaded task is the new one and not a leftover.
    ScheduledTask t = sample_task();
    t.id = "ffff0000";
    store->add(t);
    auto reread = ScheduleStore::load(file);
    ASSERT_EQ(reread->tasks().size(), 1u);
    EXPECT_EQ(reread->tasks()[0], t);
    // Pretty-printed with two-space indentation.
    EXPECT_NE(read_text(file).find("[\n  {\n    \"id\": \"ffff0000\""), std::string::npos)
        << read_text(file);
}

TEST(ScheduleStore, LoadsAValidFileInOrderAndSurvivesAMissingOne) {
    TempDir dir;
    // A missing file is a normal first start and gives an empty store.
    EXPECT_TRUE(ScheduleStore::load(dir / "absent.json")->tasks().empty());

    ScheduledTask a = sample_task();
    // The second task differs in kind, enabled state and optional fields, so swapped records or a
    // lost field would show in the comparison.
    ScheduledTask b = sample_task();
    b.id = "22222222";
    b.kind = "once";
    b.every_secs.reset();
    b.enabled = false;
    b.last_run_ms = 5;
    b.runs = 1;
    write_text(dir / "schedules.json", Json::array({task_to_json(a), task_to_json(b)}).dump());
    auto store = ScheduleStore::load(dir / "schedules.json");
    ASSERT_EQ(store->tasks().size(), 2u);
    EXPECT_EQ(store->tasks()[0], a);
    EXPECT_EQ(store->tasks()[1], b);
}

// The store accepts two tasks with the same id, so remove must go through the whole list and
// return how many it took, here 2.
TEST(ScheduleStore, RemoveTakesEveryMatchAndSavesEvenWithoutOne) {
    TempDir dir;
    const auto file = dir / "schedules.json";
    auto store = std::make_shared<ScheduleStore>(file);
    ScheduledTask a = sample_task();
    ScheduledTask b = sample_task();
    b.enabled = false;  // same id, disabled: removed too
    ScheduledTask c = sample_task();
    c.id = "cccccccc";
    store->add(a);
    store->add(b);
    store->add(c);
    EXPECT_EQ(store->remove("0a1b2c3d"), 2u);
    ASSERT_EQ(store->tasks().size(), 1u);
    EXPECT_EQ(store->tasks()[0].id, "cccccccc");

    // With the file deleted, its return can only come from remove saving the list, even though no
    // id matched. The reload then finds the one task still held in memory.
    std::filesystem::remove(file);
    EXPECT_EQ(store->remove("nope"), 0u);
    EXPECT_TRUE(std::filesystem::exists(file)) << "file not rewritten";
    EXPECT_EQ(ScheduleStore::load(file)->tasks().size(), 1u);
}

}  // namespace
}  // namespace ruvo::scheduler
