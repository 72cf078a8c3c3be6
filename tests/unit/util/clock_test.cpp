/*
 * Checks that a real sleep can be cut short and that the manual clock keeps its books without real
 * waiting. In both, sleep_for gives true when the full time passed and false when a stop was
 * requested, before or during the sleep.
 */
#include "util/clock.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace ruvo::util {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, SleepEndsEarlyOnStopRequest) {
    SystemClock clock;
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(clock.sleep_for(30s, stop.get_token()));
    // The bound lies far above the 50 ms stop and well below the 30 s sleep, so a slow machine
    // still passes while an ignored stop fails.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_FALSE(clock.sleep_for(1ms, stop.get_token())) << "already stopped";
    EXPECT_TRUE(clock.sleep_for(1ms));
}

TEST(ManualClock, MovesOnlyWhenToldAndRecordsSleeps) {
    ManualClock clock;
    const auto start = clock.now();
    EXPECT_EQ(clock.now(), start);
    EXPECT_TRUE(clock.sleep_for(1500ms));
    clock.advance(500ms);
    EXPECT_EQ(clock.now() - start, 2000ms);
    // 1500 slept plus 500 advanced is 2000 ms, so the clock has to start at 1'700'000'000'000.
    EXPECT_EQ(clock.now_ms(), 1'700'000'002'000);
    EXPECT_EQ(clock.sleeps(), std::vector<Millis>{1500ms});
    EXPECT_EQ(clock.total_slept(), 1500ms);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(clock.sleep_for(1s, stop.get_token()));
    EXPECT_EQ(clock.sleeps().size(), 1u) << "a stopped sleep does not pass time";
}

}  // namespace
}  // namespace ruvo::util
