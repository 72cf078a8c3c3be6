/*
 * Drives the scheduler at three levels: take_due picks the due tasks from a store and moves each
 * on, run_scheduler_check also hands them to a notifier and then a queue, and scheduler_loop
 * repeats that check until it is stopped. Time is passed in as epoch milliseconds or comes from a
 * manual clock, so only the last test spends real time. The tasks live in a store backed by a file
 * in a temporary folder, and some tests load that file again to see what was saved.
 */
#include "scheduler/scheduler_loop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_zone.hpp"
#include "test_support.hpp"

namespace ruvo::scheduler {
namespace {

using namespace std::chrono_literals;
using ruvo::testing::LocalZone;
using ruvo::testing::TempDir;
using ruvo::testing::utc_ms;

// Records what the scheduler hands out, both channels in one list to show their order.
struct Outbox : platform::Notifier {
    std::vector<std::string> seen;
    bool queue_open = true;
    bool notify_fails = false;

    // The call is recorded before the failure is returned, so a refused notification still shows
    // up in the list.
    util::Result<void> notify(const std::string& title, const std::string& body) override {
        seen.push_back("notify:" + title + ":" + body);
        if (notify_fails) return util::Error("no notification service");
        return {};
    }
    // The returned function points back at this Outbox and must not outlive it. A task without a
    // mark is recorded without the angle brackets.
    SendScheduled sender() {
        return [this](std::string prompt, std::string taint_source) {
            seen.push_back("job:" + prompt +
                           (taint_source.empty() ? "" : " <" + taint_source + ">"));
            return queue_open;
        };
    }
};

ScheduledTask task(const std::string& id, const std::string& kind, std::uint64_t next) {
    ScheduledTask t;
    t.id = id;
    t.prompt = "prompt " + id;
    t.kind = kind;
    t.next_run_ms = next;
    t.created_ms = 1;
    return t;
}

class SchedulerLoopTest : public ::testing::Test {
  protected:
    // Declared before the store, whose initializer uses the folder; members are also destroyed in
    // reverse, so the folder outlasts the fixture's own hold on the store.
    TempDir dir;
    std::shared_ptr<ScheduleStore> store = std::make_shared<ScheduleStore>(dir / "schedules.json");
    Outbox out;
    const std::int64_t t0 = 1'700'000'000'000;
};

TEST_F(SchedulerLoopTest, ShortIntervalFiresOnTheTwentySecondGridAtMostEveryThirtySeconds) {
    ScheduledTask t = task("a", "interval", t0);
    t.every_secs = 10;
    store->add(t);
    std::vector<std::int64_t> fired;
    // The 10-second interval is raised to 30. After the run at 0 the next is due at 30 s: the
    // check at 20 s is too early and the one at 40 s fires. The next is then due at 70 s and fires
    // at 80 s, and so on to 120 s.
    for (int i = 0; i <= 6; ++i) {
        const std::int64_t now = t0 + i * 20'000;
        if (!take_due(*store, now).empty()) fired.push_back(now - t0);
    }
    EXPECT_EQ(fired, (std::vector<std::int64_t>{0, 40'000, 80'000, 120'000}));
    EXPECT_EQ(store->tasks()[0].runs, 4u);
}

TEST_F(SchedulerLoopTest, NextTimeByKindAndMissedRunsAreNotRepeated) {
    ScheduledTask every = task("every", "interval", t0 - 600'000);  // ten minutes overdue
    every.every_secs = 60;
    ScheduledTask hourly = task("hourly", "interval", t0);  // no everySecs
    ScheduledTask broken = task("broken", "daily", t0);     // no readable at
    broken.at = "25:00";
    ScheduledTask later = task("later", "once", t0 + 120'000);
    ScheduledTask off = task("off", "once", t0);
    off.enabled = false;
    for (const auto& t : {every, hourly, broken, later, off}) store->add(t);

    auto due = take_due(*store, t0);
    ASSERT_EQ(due.size(), 3u);
    // The list holds copies from before the update, with the old next time and run count, while
    // the store already holds the new ones.
    EXPECT_EQ(due[0], every) << "the due list holds the task as it was";
    EXPECT_EQ(due[1].id, "hourly");
    EXPECT_EQ(due[2].id, "broken");

    auto tasks = store->tasks();
    // The next time counts from now, not from the missed time, so ten overdue minutes cost one
    // run. Without an interval an hour is used. The task with the unreadable time still runs this
    // once and is then disabled, as no next time can be worked out.
    EXPECT_EQ(tasks[0].next_run_ms, static_cast<std::uint64_t>(t0 + 60'000));
    EXPECT_EQ(tasks[0].runs, 1u) << "missed runs fire once";
    EXPECT_EQ(tasks[1].next_run_ms, static_cast<std::uint64_t>(t0 + 3'600'000));
    EXPECT_FALSE(tasks[2].enabled);
    EXPECT_EQ(tasks[3], later);
    EXPECT_EQ(tasks[4], off);
    // One millisecond before the earliest next time, t0 + 60'000, nothing may be due.
    EXPECT_TRUE(take_due(*store, t0 + 59'999).empty());
}

TEST_F(SchedulerLoopTest, DailyTaskMovesToItsNextLocalTime) {
    LocalZone zone("Europe/Berlin");
    const std::int64_t now = utc_ms(2026, 6, 10, 7, 0);  // 09:00 local
    ScheduledTask t = task("d", "daily", static_cast<std::uint64_t>(now));
    t.at = "09:00";
    store->add(t);
    // The check falls exactly on 09:00, so the next run must be strictly later: taking the same
    // minute again would fire the task at the following check.
    ASSERT_EQ(take_due(*store, now).size(), 1u);
    EXPECT_EQ(store->tasks()[0].next_run_ms, static_cast<std::uint64_t>(utc_ms(2026, 6, 11, 7, 0)));
    EXPECT_TRUE(store->tasks()[0].enabled);
}

// Checked every 20 seconds through a daylight-saving change: a daily task at a time the clocks
// skip or repeat runs once that day and then at its time on the next.
TEST_F(SchedulerLoopTest, DailyTaskRunsOnceOnADaylightSavingChange) {
    struct Case {
        const char* zone;
        const char* at;
        std::int64_t start;  // noon the day before
        std::vector<std::int64_t> runs;
    };
    // In spring 02:30 does not exist, so the run comes when the clocks jump: 07:00 UTC in New
    // York, 01:00 UTC in Berlin. In autumn the time comes twice and only the first counts: 01:30
    // in New York is 05:30 UTC and again 06:30 UTC, and just 05:30 is expected. On the next day
    // the new offset applies.
    const std::vector<Case> cases = {
        {"America/New_York",
         "02:30",
         utc_ms(2026, 3, 7, 17, 0),
         {utc_ms(2026, 3, 8, 7, 0), utc_ms(2026, 3, 9, 6, 30)}},
        {"America/New_York",
         "01:30",
         utc_ms(2026, 10, 31, 16, 0),
         {utc_ms(2026, 11, 1, 5, 30), utc_ms(2026, 11, 2, 6, 30)}},
        {"Europe/Berlin",
         "02:30",
         utc_ms(2026, 3, 28, 11, 0),
         {utc_ms(2026, 3, 29, 1, 0), utc_ms(2026, 3, 30, 0, 30)}},
        {"Europe/Berlin",
         "02:30",
         utc_ms(2026, 10, 24, 10, 0),
         {utc_ms(2026, 10, 25, 0, 30), utc_ms(2026, 10, 26, 1, 30)}},
    };
    for (const auto& c : cases) {
        // The zone must be set before next_daily_run works out the first local time, and it has to
        // last through the checks below.
        LocalZone zone(c.zone);
        TempDir d;
        ScheduleStore s(d / "schedules.json");
        auto hm = parse_hh_mm(c.at);
        ASSERT_TRUE(hm);
        ScheduledTask t =
            task("dst", "daily",
                 static_cast<std::uint64_t>(next_daily_run(hm->first, hm->second, c.start)));
        t.at = c.at;
        s.add(t);
        std::vector<std::int64_t> fired;
        // The window is 49 hours, so that it still covers the whole morning after the change when
        // the day has 25 hours, yet ends before a third run. The 20-second steps begin on a full
        // hour and therefore hit the expected times exactly.
        for (std::int64_t now = c.start; now < c.start + 2 * 24 * 3'600'000LL + 3'600'000;
             now += 20'000) {
            for (const auto& due : take_due(s, now)) {
                (void)due;
                fired.push_back(now);
            }
        }
        EXPECT_EQ(fired, c.runs) << c.zone << " " << c.at;
    }
}

TEST_F(SchedulerLoopTest, OneShotFiresOnceNotifiesThenQueuesAndStaysInTheFileDisabled) {
    store->add(task("once", "once", t0));
    run_scheduler_check(*store, t0, &out, out.sender());
    run_scheduler_check(*store, t0 + 20'000, &out, out.sender());
    EXPECT_EQ(out.seen, (std::vector<std::string>{"notify:RUVO — scheduled task:prompt once",
                                                  "job:prompt once"}));

    // Loading the file anew shows that the check itself saved the change; the test makes no call
    // to save.
    auto reread = ScheduleStore::load(store->file());
    ASSERT_EQ(reread->tasks().size(), 1u);
    const ScheduledTask t = reread->tasks()[0];  // tasks() is a copy: keep the element
    EXPECT_FALSE(t.enabled);
    EXPECT_EQ(t.runs, 1u);
    EXPECT_EQ(t.last_run_ms, std::optional<std::uint64_t>(t0));
}

// A task made after reading outside content keeps that mark in the file and hands it on with
// its prompt, so that its run starts tainted.
TEST_F(SchedulerLoopTest, AMarkedTaskHandsItsMarkOnWithThePrompt) {
    ScheduledTask marked = task("m", "once", t0);
    marked.taint_source = "127.0.0.1:8123";
    store->add(marked);
    run_scheduler_check(*store, t0, &out, out.sender());
    EXPECT_EQ(out.seen.back(), "job:prompt m <127.0.0.1:8123>");
    auto reread = ScheduleStore::load(store->file());
    ASSERT_EQ(reread->tasks().size(), 1u);
    EXPECT_EQ(reread->tasks()[0].taint_source, std::optional<std::string>("127.0.0.1:8123"));
}

TEST_F(SchedulerLoopTest, FailedNotificationAndClosedQueueDoNotStopTheOthers) {
    out.notify_fails = true;
    out.queue_open = false;
    store->add(task("a", "once", t0));
    store->add(task("b", "once", t0));
    run_scheduler_check(*store, t0, &out, out.sender());
    // Two tasks with a notification and a job each make four entries. A refused hand-over still
    // uses the task up: it counts as run and is not kept for another try.
    EXPECT_EQ(out.seen.size(), 4u);
    for (const auto& t : store->tasks()) {
        EXPECT_FALSE(t.enabled) << t.id;
        EXPECT_EQ(t.runs, 1u) << t.id;
    }
}

TEST_F(SchedulerLoopTest, LoopChecksAtOnceThenEveryTwentySecondsUntilStopped) {
    auto clock =
        std::make_shared<util::ManualClock>(util::TimePoint{std::chrono::milliseconds{t0}});
    store->add(task("now", "once", t0));
    store->add(task("soon", "once", t0 + 50'000));
    std::stop_source stop;
    std::vector<std::int64_t> fired_at;
    auto send = [&](std::string prompt, std::string) {
        fired_at.push_back(clock->now_ms() - t0);
        if (prompt == "prompt soon") stop.request_stop();
        return true;
    };
    // Runs on this thread and returns only because the sender asks for a stop. The second task is
    // due at 50 s, so the checks at 20 and 40 s pass it by and the one at 60 s takes it. Three
    // sleeps show that none follows the stop. The null notifier leaves just the queue.
    scheduler_loop(stop.get_token(), store, clock, nullptr, send);
    EXPECT_EQ(fired_at, (std::vector<std::int64_t>{0, 60'000}));
    EXPECT_EQ(clock->sleeps(), (std::vector<util::Millis>{20s, 20s, 20s}));
}

TEST_F(SchedulerLoopTest, StartedTaskEndsPromptlyOnStop) {
    auto clock = util::system_clock();
    auto started = std::chrono::steady_clock::now();
    {
        auto thread =
            start_scheduler(store, clock, nullptr, [](std::string, std::string) { return true; });
        // Gives the thread time to get through its first check and into the 20-second wait. A stop
        // that did not interrupt that wait would break the 2-second limit below.
        std::this_thread::sleep_for(50ms);
    }  // the jthread asks for a stop and joins here
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace ruvo::scheduler
