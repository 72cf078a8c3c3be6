/*
 * Checks how a focused UI element becomes a rectangle for the pet to avoid, and how PetEngine
 * keeps time around its ticks. A fake accessibility source feeds in a fixed answer, a fake window
 * shell supplies the position, and an EventRecorder on the shared bus collects the ticks that come
 * out. The first engine test lets the engine run by itself and polls for results; the second
 * drives it by hand through the shell's timers. Both check that ticks cease after stop().
 */
#include "pet/motion_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "event_recorder.hpp"
#include "fake_window_shell.hpp"

namespace ruvo::pet {
namespace {

using platform::UiElement;
using platform::UiRect;
using platform::UiRole;

// Gives the same element, or the same error, to every query for focus, so the outcome of a test
// depends on the code that asks.
class FakeAccessibility final : public platform::Accessibility {
  public:
    explicit FakeAccessibility(util::Result<std::optional<UiElement>> focused)
        : focused_(std::move(focused)) {}
    util::Result<platform::UiWindow> foreground_window(int) override {
        return util::Error("unused");
    }
    util::Result<std::optional<UiElement>> focused_element() override {
        ++queries;
        return focused_;
    }
    // Atomic because the engine's watcher may raise it while the test's thread holds the same
    // object.
    std::atomic<int> queries{0};

  private:
    util::Result<std::optional<UiElement>> focused_;
};

UiElement element(UiRole role, std::optional<UiRect> rect) {
    UiElement e;
    e.role = role;
    e.rect = rect;
    return e;
}

// A field counts when its role is Edit, ComboBox or Document and its rectangle has a positive
// width and height. {10, 20, 10, 60} has width 10 - 10 = 0 and {10, 60, 110, 20} has height 20 -
// 60 = -40, so both come back invalid. A failed query gives the same invalid result as no focus at
// all.
TEST(FocusedFieldRect, OnlyTextLikeElementsWithAnAreaCount) {
    const UiRect box{10, 20, 110, 60};
    struct Case {
        std::string what;
        util::Result<std::optional<UiElement>> focused;
        bool valid;
    };
    const Case cases[] = {
        {"combo box", std::optional(element(UiRole::ComboBox, box)), true},
        {"entry", std::optional(element(UiRole::Edit, box)), true},
        {"document", std::optional(element(UiRole::Document, box)), true},
        {"button", std::optional(element(UiRole::Button, box)), false},
        {"text label", std::optional(element(UiRole::Text, box)), false},
        {"no rectangle", std::optional(element(UiRole::Edit, std::nullopt)), false},
        {"zero width", std::optional(element(UiRole::Edit, UiRect{10, 20, 10, 60})), false},
        {"negative height", std::optional(element(UiRole::Edit, UiRect{10, 60, 110, 20})), false},
        {"nothing focused", std::optional<UiElement>{}, false},
        {"query failed", util::Error("no accessibility bus"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAccessibility a(c.focused);
        auto r = focused_field_rect(a);
        EXPECT_EQ(r.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(r.left, 10);
            EXPECT_EQ(r.top, 20);
            EXPECT_EQ(r.right, 110);
            EXPECT_EQ(r.bottom, 60);
        }
    }
}

// Polls in real time, up to 500 sleeps of 10 ms or about 5 s, and returns as soon as pred holds.
template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 500; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, for a result that arrived during the final sleep.
    return pred();
}

TEST(PetEngine, TicksEvery33MsAndTheWatcherFillsTheFocusedField) {
    auto shell = std::make_shared<testing::FakeWindowShell>();
    shell->set_physical_position(900, 0);
    auto access = std::make_shared<FakeAccessibility>(
        std::optional(element(UiRole::Edit, UiRect{1, 2, 3, 4})));
    auto bus = std::make_shared<util::EventBus>();
    testing::EventRecorder rec(*bus);
    auto motion_clock = std::make_shared<util::ManualClock>();
    // Busy with the chat closed gives the state work and holds the pet still, so petX can be
    // expected at exactly 900.
    auto busy = std::make_shared<std::atomic<bool>>(true);

    PetEngine engine({.shell = shell,
                      .accessibility = access,
                      .events = bus,
                      .clock = motion_clock,
                      .chat_open = std::make_shared<std::atomic<bool>>(false),
                      .busy = [busy] { return busy->load(); }});
    engine.start();
    // Ticks and the field are awaited separately because they come from different loops, and
    // neither's progress says anything about the other's.
    ASSERT_TRUE(eventually([&] { return rec.named("ruvo://tick").size() >= 20; }));
    ASSERT_TRUE(eventually([&] { return engine.field()->get().valid; }));
    // Stopped before the checks, so that the recorded ticks and sleeps no longer grow while they
    // are examined.
    engine.stop();

    auto ticks = rec.named("ruvo://tick");
    EXPECT_EQ(ticks.front().payload["state"], "work");
    EXPECT_EQ(ticks.front().payload["petX"], 900);
    auto f = engine.field()->get();
    EXPECT_EQ(f.right, 3);
    EXPECT_EQ(f.bottom, 4);
    EXPECT_GE(access->queries.load(), 1);
    // Every wait is one tick period (the watcher's 500 ms waits share the clock).
    for (auto d : motion_clock->sleeps())
        EXPECT_TRUE(d.count() == kTickMs || d.count() == kFocusPollMs) << d.count();

    // Stopped means stopped: no tick after stop().
    const auto count = rec.named("ruvo://tick").size();
    // Real time, so that a loop still running after stop() would have a chance to emit before the
    // counts are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rec.named("ruvo://tick").size(), count);
}

// A window with a loop of its own keeps the time: every tick comes from its timer, none from a
// thread of the engine's, and a stopped engine's timer ends.
TEST(PetEngine, OnAWindowTimerEveryTickComesFromTheTimerAndStopEndsIt) {
    auto shell = std::make_shared<testing::FakeWindowShell>();
    shell->set_physical_position(900, 0);
    // Set before start(), which is when the engine asks the shell for its timer.
    shell->keep_timers();
    auto bus = std::make_shared<util::EventBus>();
    testing::EventRecorder rec(*bus);
    auto motion_clock = std::make_shared<util::ManualClock>();

    // No accessibility source is passed, so no focus polling adds its waits to the clock and
    // sleeps() can be expected empty.
    PetEngine engine({.shell = shell,
                      .events = bus,
                      .clock = motion_clock,
                      .chat_open = std::make_shared<std::atomic<bool>>(false),
                      .busy = [] { return true; }});
    engine.start();
    ASSERT_EQ(shell->timer_periods(), std::vector<int>{kTickMs});
    // The first tick at once, then one per period.
    EXPECT_EQ(rec.named("ruvo://tick").size(), 1u);
    // The clock is moved by hand before each firing. One tick from start() and five firings make
    // the 6 expected below.
    for (int i = 0; i < 5; ++i) {
        motion_clock->advance(util::Millis(kTickMs));
        shell->fire_timers();
    }
    auto ticks = rec.named("ruvo://tick");
    ASSERT_EQ(ticks.size(), 6u);
    EXPECT_EQ(ticks.front().payload["state"], "work");
    EXPECT_EQ(ticks.back().payload["petX"], 900);
    // Nobody slept: no thread of the engine's kept time.
    EXPECT_TRUE(motion_clock->sleeps().empty());

    engine.stop();
    // Fires once more on purpose: a timer still registered would raise the count to 7.
    shell->fire_timers();
    EXPECT_EQ(rec.named("ruvo://tick").size(), 6u);
    EXPECT_TRUE(shell->timer_periods().empty());
}

}  // namespace
}  // namespace ruvo::pet
