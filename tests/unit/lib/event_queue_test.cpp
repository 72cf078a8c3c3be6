// When queued events are written to an event stream, and that none is lost or reordered.
#include "lib/event_queue.hpp"

#include <gtest/gtest.h>

namespace ruvo::lib {
namespace {

using Clock = EventQueue::Clock;
using ms = std::chrono::milliseconds;

// Builds a tick in which the position varies and the cursor is fixed. State and facing decide
// whether the cat is drawn differently; a new petX alone does not.
util::Event tick(int x, const std::string& state = "walk", const std::string& facing = "right") {
    return {"ruvo://tick",
            {{"petX", x},
             {"petY", 800},
             {"cursorX", 5},
             {"cursorY", 6},
             {"state", state},
             {"facing", facing}}};
}

// A queue whose first tick (walking right) has already been written.
struct Queue {
    EventQueue q;
    // Times are made up and handed to push, so the tests need no sleeping and give the same result
    // on each run.
    Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
    // Taking the first tick empties the queue but leaves its look, walking right, as the one the
    // next tick is compared with.
    Queue() {
        q.push(tick(0), t0);
        q.take();
    }
};

TEST(EventQueue, TicksThatChangeNothingDrawnWaitForTheNextWriteAndOthersAreDueAtOnce) {
    struct Case {
        const char* what;
        util::Event event;
        ms due_after;
    } cases[] = {
        {"same state and facing", tick(1), EventQueue::kTickHold},
        {"new state", tick(1, "idle"), ms(0)},
        {"new facing", tick(1, "walk", "left"), ms(0)},
        {"chat event",
         {"ruvo://chat", {{"id", "a"}, {"role", "assistant"}, {"delta", "hi"}}},
         ms(0)},
        {"action event", {"ruvo://action", {{"text", "Reading the screen"}}}, ms(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh queue for each case, since a push changes both the due time and the look that
        // later ticks are compared with.
        Queue s;
        const auto at = s.t0 + ms(40);
        s.q.push(c.event, at);
        // due() is empty when nothing waits, so this stops the test before the dereference below.
        ASSERT_TRUE(s.q.due().has_value());
        EXPECT_EQ(*s.q.due(), at + c.due_after);
    }
}

TEST(EventQueue, HeldTicksAreWrittenWithTheFirstUrgentEventInOrder) {
    Queue s;
    s.q.push(tick(1), s.t0 + ms(10));
    s.q.push(tick(2), s.t0 + ms(43));
    // Holding never extends: the first held tick sets the time.
    EXPECT_EQ(*s.q.due(), s.t0 + ms(10) + EventQueue::kTickHold);
    s.q.push({"ruvo://state", {{"busy", true}}}, s.t0 + ms(50));
    EXPECT_EQ(*s.q.due(), s.t0 + ms(50));
    s.q.push(tick(3), s.t0 + ms(76));
    // The tick at 76 ms would on its own wait for the hold, but it must not push back the write
    // that is already due at 50 ms.
    EXPECT_EQ(*s.q.due(), s.t0 + ms(50));

    // One take returns all four events, the held ticks included, and leaves the queue with no due
    // time.
    const std::string out = s.q.take();
    EXPECT_FALSE(s.q.due().has_value());
    EXPECT_EQ(s.q.take(), "");
    // The comma after the number keeps 1 from matching the start of a longer number such as 10.
    const auto p1 = out.find("\"petX\":1,"), p2 = out.find("\"petX\":2,");
    const auto st = out.find("event: ruvo://state\ndata: {\"busy\":true}\n\n");
    const auto p3 = out.find("\"petX\":3,");
    ASSERT_NE(p1, std::string::npos) << out;
    ASSERT_NE(p2, std::string::npos) << out;
    ASSERT_NE(st, std::string::npos) << out;
    ASSERT_NE(p3, std::string::npos) << out;
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, st);
    EXPECT_LT(st, p3);
    // rfind with position 0 can match only at the very start, so this is a starts-with check.
    EXPECT_EQ(out.rfind("event: ruvo://tick\ndata: {\"petX\":1,\"petY\":800,", 0), 0u) << out;
}

TEST(EventQueue, TheLookIsComparedWithTheLastTickQueuedNotTheLastWritten) {
    Queue s;
    s.q.push(tick(1, "idle"), s.t0);  // due at once
    s.q.take();
    // Idle follows idle, so this one is held, although the queue's first tick was walking.
    s.q.push(tick(2, "idle"), s.t0 + ms(33));
    EXPECT_EQ(*s.q.due(), s.t0 + ms(33) + EventQueue::kTickHold);
    s.q.push(tick(3, "walk"), s.t0 + ms(66));  // back to walking: drawn differently
    // The changed look brings the due time forward from 33 ms plus the hold to 66 ms, and the held
    // tick goes out with it.
    EXPECT_EQ(*s.q.due(), s.t0 + ms(66));
}

TEST(EventQueue, AReaderThatStopsReadingOverflowsInsteadOfGrowingForever) {
    EventQueue q;
    const auto t = Clock::now();
    // Fills the queue exactly to its limit without a take. The limit itself is still allowed; the
    // one event after it sets the flag.
    for (std::size_t i = 0; i < EventQueue::kMaxQueued; ++i) q.push({"ruvo://log", {{"i", i}}}, t);
    EXPECT_FALSE(q.overflow());
    q.push({"ruvo://log", {{"i", -1}}}, t);
    EXPECT_TRUE(q.overflow());
}

}  // namespace
}  // namespace ruvo::lib
