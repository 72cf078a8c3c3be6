/*
 * Checks the pet's motion from its random draws up to the calls on the window. step() is driven
 * with an explicit time, screen and PetMotion, so walking, jumping, dodging and freezing can be
 * examined tick by tick; click-through and the event payload are checked as plain functions of a
 * Placement. The TickTest part runs tick(), which reads the fake shell, advances the same kind of
 * PetMotion and sends the result to the shell and the event bus. PetMotion carries the generator
 * state, deadlines and position between ticks, so tests set its fields to force a case.
 */
#include "pet/motion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "event_recorder.hpp"
#include "fake_window_shell.hpp"

namespace ruvo::pet {
namespace {

using testing::FakeWindowShell;

constexpr std::int64_t kStart = 1'000'000;

// A 1920 x 1080 monitor at scale 1: left 0, right 1920, floor 1070.
ScreenBounds full_hd() {
    return {0, 1920, 1070, 1};
}

// window_x is the position read back from the window; left empty, the motion goes on from its own
// x.
StepInput free_input(std::int64_t now, std::optional<double> window_x = std::nullopt) {
    StepInput in;
    in.now_ms = now;
    in.bounds = full_hd();
    in.width = 200;
    in.height = 210;
    in.window_x = window_x;
    return in;
}

// A motion already placed, walking, with its next choice far away.
PetMotion walking_at(double x, double dir) {
    PetMotion m = initial_motion(kStart);
    m.x = x;
    m.dir = dir;
    m.placed = true;
    m.state = PetState::Walk;
    m.next_change = kStart + 60'000;
    return m;
}

// The next rng state from which xorshift64 draws a number whose value mod 100 is in [lo, hi].
std::uint64_t seed_drawing(int lo, int hi) {
    std::uint64_t rng = kRngSeed;
    for (int i = 0; i < 10'000; ++i) {
        // Draws from a copy: the caller needs the state before the matching draw, because step()
        // will make that draw itself.
        std::uint64_t probe = rng;
        const int r = static_cast<int>(xorshift64(probe) % 100);
        if (r >= lo && r <= hi) return rng;
        xorshift64(rng);
    }
    ADD_FAILURE() << "no seed draws " << lo << ".." << hi;
    return kRngSeed;
}

TEST(Xorshift, FixedSeedGivesTheSameSequenceOnEveryStart) {
    // Values worked out independently from the seed 0x9e3779b97f4a7c15.
    std::uint64_t rng = kRngSeed;
    // The returned number is also the new state, so later draws can be foreseen by calling
    // xorshift64 on a copy.
    EXPECT_EQ(xorshift64(rng), 0xdc1b77ae0bf34dadULL);
    EXPECT_EQ(rng, 0xdc1b77ae0bf34dadULL);
    EXPECT_EQ(xorshift64(rng), 0x64f0eeb9026e6076ULL);
    EXPECT_EQ(xorshift64(rng), 0x7b07ce91e5906136ULL);
}

TEST(MotionStep, FirstChoiceOfAFreshStartIsASleepOf8574Ms) {
    // The first draw is 89 (sleep), the second sets its length: 4000 + 4574.
    PetMotion m = initial_motion(kStart);
    Placement p = step(m, free_input(kStart, 500));
    EXPECT_EQ(p.name, "sleep");
    EXPECT_EQ(m.state, PetState::Sleep);
    // Sleep lasts 4000 to 8999 ms, so the second draw, 0x64f0eeb9026e6076, is taken mod 5000,
    // which leaves 4574.
    EXPECT_EQ(m.next_change, kStart + 8574);
    EXPECT_DOUBLE_EQ(p.x, 500);  // sleeping: no move
}

TEST(MotionStep, TwoStartsMakeTheSameChoicesForTheSameTiming) {
    auto run = [] {
        PetMotion m = initial_motion(kStart);
        std::vector<std::string> names;
        double x = 900;
        for (int i = 0; i < 3000; ++i) {
            Placement p = step(m, free_input(kStart + i * kTickMs, x));
            // Fed back as the window's position on the next step, as if the window had followed
            // the move.
            x = p.x;
            names.push_back(p.name + "@" + std::to_string(static_cast<int>(p.x)));
        }
        return names;
    };
    auto a = run();
    EXPECT_EQ(a, run());
    // Over 100 s the machine has been through several states.
    std::set<std::string> states;
    for (const auto& s : a) states.insert(s.substr(0, s.find('@')));
    EXPECT_GE(states.size(), 3u);
}

// Each row is a range of draws mod 100: walk takes 50 of the 100 values, idle 20, run 12, jump 6
// and sleep 12. seed_drawing finds a state whose next draw falls in the range, and a next_change
// of kStart makes the choice due.
TEST(MotionStep, StateTableMapsTheDrawToStateAndDuration) {
    struct Case {
        int lo, hi;
        PetState state;
        std::string name;
        std::int64_t min_ms, max_ms;  // duration until next_change (jump: unchanged)
        double moved;                 // x change on this tick, walking right
    };
    const Case cases[] = {
        {0, 49, PetState::Walk, "walk", 1800, 4499, kWalkSpeed},
        {50, 69, PetState::Idle, "idle", 1200, 2999, 0},
        {70, 81, PetState::Run, "run", 900, 2199, kRunSpeed},
        {82, 87, PetState::Jump, "jump", 0, 0, kWalkSpeed},
        {88, 99, PetState::Sleep, "sleep", 4000, 8999, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PetMotion m = walking_at(900, 1.0);
        m.next_change = kStart;
        m.rng = seed_drawing(c.lo, c.hi);
        const std::int64_t now = kStart + 5;
        Placement p = step(m, free_input(now));
        EXPECT_EQ(m.state, c.state);
        EXPECT_EQ(p.name, c.name);
        if (c.state == PetState::Jump) {
            EXPECT_TRUE(m.jumping);
            // A jump ends by landing and not by time, so it leaves next_change alone. After its
            // first tick the pet is one kJumpSpeed above the floor.
            EXPECT_EQ(m.next_change, kStart);
            EXPECT_DOUBLE_EQ(m.height, kJumpSpeed);
        } else {
            EXPECT_GE(m.next_change - now, c.min_ms);
            EXPECT_LE(m.next_change - now, c.max_ms);
        }
        // Walking may turn around on the draw; the distance is what matters.
        EXPECT_NEAR(std::abs(p.x - 900), c.moved, 1e-9);
    }
}

// Choosing a walk uses three draws: mod 100 for the state, one for the length, mod 3 for the turn.
// The probe makes them on a copy to foresee the outcome, then step() starts from the untouched
// state.
TEST(MotionStep, WalkReversesWhenTheThirdDrawIsDivisibleByThree) {
    int reversed = 0, kept = 0;
    std::uint64_t rng = kRngSeed;
    // Goes on until both outcomes have been seen three times, since otherwise the test could pass
    // without a single turn; 2000 states is the upper bound.
    for (int i = 0; i < 2000 && (reversed < 3 || kept < 3); ++i) {
        std::uint64_t probe = rng;
        if (xorshift64(probe) % 100 < 50) {
            xorshift64(probe);
            const bool expect_reverse = xorshift64(probe) % 3 == 0;
            PetMotion m = walking_at(900, 1.0);
            m.next_change = kStart;
            m.rng = rng;
            step(m, free_input(kStart));
            EXPECT_EQ(m.dir, expect_reverse ? -1.0 : 1.0);
            (expect_reverse ? reversed : kept) += 1;
        }
        xorshift64(rng);
    }
    EXPECT_GE(reversed, 3);
    EXPECT_GE(kept, 3);
}

// 59,999 ms is one short of next_change, and the unchanged generator shows that no draw was made.
TEST(MotionStep, NoNewChoiceBeforeNextChange) {
    PetMotion m = walking_at(900, -1.0);
    const auto rng = m.rng;
    Placement p = step(m, free_input(kStart + 59'999));
    EXPECT_EQ(p.name, "walk");
    EXPECT_EQ(m.rng, rng);
    EXPECT_DOUBLE_EQ(p.x, 900 - kWalkSpeed);
    EXPECT_EQ(p.facing, "left");
}

// The loop's last pass is the landing tick, which still reports jump although m.state is Walk by
// then. Sideways the pet moves at walking speed throughout, and y is the floor less the pet's
// height and the jump's.
TEST(MotionStep, JumpRisesToAbout33AndLandsIntoAShortWalk) {
    PetMotion m = walking_at(900, 1.0);
    m.jumping = true;
    m.state = PetState::Jump;
    m.vy = kJumpSpeed;
    double peak = 0;
    int ticks = 0;
    double x = 900;
    std::int64_t now = kStart;
    while (m.jumping && ticks < 40) {
        now += kTickMs;
        Placement p = step(m, free_input(now, x));
        ++ticks;
        EXPECT_EQ(p.name, "jump");
        EXPECT_NEAR(p.x - x, kWalkSpeed, 1e-9);
        EXPECT_DOUBLE_EQ(p.y, 1070 - 210 - m.height);
        x = p.x;
        peak = std::max(peak, m.height);
    }
    // The peak fits a rise of 6 on the first tick that shrinks by 0.6 on each later one: 6 + 5.4 +
    // ... + 0.6 = 33.
    EXPECT_NEAR(peak, 33.0, 1e-9);
    EXPECT_GE(ticks, 21);
    EXPECT_LE(ticks, 22);
    EXPECT_EQ(m.state, PetState::Walk);
    EXPECT_EQ(m.height, 0);
    EXPECT_GE(m.next_change - now, 700);
    EXPECT_LT(m.next_change - now, 1800);
}

// The step past the limit is clamped and the direction flipped in the same call, so facing already
// shows the way back. The left limit is 0 + 6 = 6.
TEST(MotionStep, ReachingAnEdgeTurnsOnTheSameTick) {
    // maxX = 1920 - 200 - 6 = 1714.
    PetMotion right = walking_at(1713, 1.0);
    Placement p = step(right, free_input(kStart, 1713));
    EXPECT_DOUBLE_EQ(p.x, 1714);
    EXPECT_EQ(p.facing, "left");

    PetMotion left = walking_at(7, -1.0);
    p = step(left, free_input(kStart, 7));
    EXPECT_DOUBLE_EQ(p.x, 6);
    EXPECT_EQ(p.facing, "right");
}

// Idle with a far deadline keeps steps and draws out, leaving the clamp to explain a changed x. At
// 150 wide the right limit is 150 - 200 - 6 = -56, below the left limit of 6, and the left one
// wins.
TEST(MotionStep, FirstTickClampsIntoTheScreen) {
    struct Case {
        double window_x;
        double monitor_width;
        double expect_x;
    };
    const Case cases[] = {
        {-500, 1920, 6},     // off the left side
        {5000, 1920, 1714},  // off the right side
        {800, 1920, 800},    // already inside
        {800, 150, 6},       // narrower than the window plus margins: the left margin
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window_x);
        PetMotion m = initial_motion(kStart);
        m.state = PetState::Idle;
        m.next_change = kStart + 60'000;
        StepInput in = free_input(kStart, c.window_x);
        in.bounds.right = c.monitor_width;
        Placement p = step(m, in);
        EXPECT_DOUBLE_EQ(p.x, c.expect_x);
        EXPECT_TRUE(m.placed);
    }
}

// The limits are 100 + 6 = 106 and 300 - 200 - 6 = 94, so the left one wins and each step to the
// right is pulled back to 106.
TEST(MotionStep, NarrowMonitorKeepsTheCatAtTheLeftMarginWhileWalking) {
    PetMotion m = walking_at(6, 1.0);
    for (int i = 0; i < 5; ++i) {
        StepInput in = free_input(kStart + i * kTickMs);
        in.bounds.left = 100;
        in.bounds.right = 300;  // 200 < 200 + 12
        Placement p = step(m, in);
        EXPECT_DOUBLE_EQ(p.x, 106);
    }
}

// Frozen ticks clear the jump but leave state, next_change and rng as they were, which is what
// lets the pet resume afterwards.
TEST(MotionStep, ChatOpenAndBusyFreezeTheCat) {
    struct Case {
        bool chat_open, busy;
        std::string name;
    };
    const Case cases[] = {{true, false, "idle"}, {true, true, "think"}, {false, true, "work"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PetMotion m = walking_at(900, 1.0);
        m.next_change = kStart;  // due, but frozen machines do not draw
        m.jumping = true;
        m.height = 20;
        const auto rng = m.rng;
        for (int i = 0; i < 10; ++i) {
            StepInput in = free_input(kStart + i * kTickMs, 900);
            in.chat_open = c.chat_open;
            in.busy = c.busy;
            Placement p = step(m, in);
            EXPECT_EQ(p.name, c.name);
            EXPECT_DOUBLE_EQ(p.x, 900);
            EXPECT_DOUBLE_EQ(p.y, 1070 - 210);  // a jump in the air is dropped
        }
        EXPECT_FALSE(m.jumping);
        EXPECT_EQ(m.rng, rng);
        EXPECT_EQ(m.state, PetState::Walk);
        EXPECT_EQ(m.next_change, kStart);

        // Released, it carries on from the same place.
        Placement p = step(m, free_input(kStart + 10 * kTickMs, 900));
        EXPECT_NE(m.rng, rng);  // the due choice is made now
        EXPECT_LE(std::abs(p.x - 900), kRunSpeed);
    }
}

// The jumping flag, not the state, moves the pet through the air. A freeze clears the flag and
// leaves the state alone, so Jump without a jump can occur, and the pet then stands still under
// that name.
TEST(MotionStep, CancelledJumpShowsJumpWithoutMovingUntilTheNextChoice) {
    PetMotion m = walking_at(900, 1.0);
    m.state = PetState::Jump;
    m.next_change = kStart + 1000;
    Placement p = step(m, free_input(kStart, 900));
    EXPECT_EQ(p.name, "jump");
    EXPECT_DOUBLE_EQ(p.x, 900);
    EXPECT_FALSE(m.jumping);
}

// A focused field in physical pixels under the pet standing at x 900 (body 900..1100,
// 860..1070 at scale 1).
FocusedFieldRect field_at(int left, int right) {
    return {true, left, 900, right, 940};
}

// The field 950..1900 has 950 pixels of screen to its left and 1920 - 1900 = 20 to its right, so
// the pet hops left; 20..1000 has 20 and 920, so it hops right. The pet starts out facing the
// other way, which leaves the turn to the dodge.
TEST(MotionDodge, HopsTowardsTheSideWithMoreRoomAndRunsUntilItEnds) {
    struct Case {
        int left, right;
        double dir;
    };
    // Field near the right edge: more room on the left; near the left edge: more on the right.
    const Case cases[] = {{950, 1900, -1.0}, {20, 1000, 1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        PetMotion m = walking_at(900, -c.dir);
        StepInput in = free_input(kStart, 900);
        in.field = field_at(c.left, c.right);
        Placement p = step(m, in);
        EXPECT_EQ(p.name, "jump");
        EXPECT_EQ(m.dir, c.dir);
        EXPECT_EQ(m.dodge_until, kStart + 1300);
        EXPECT_EQ(m.dodge_cooldown, kStart + 2600);

        // After landing it runs until dodge_until, then the machine chooses again.
        std::int64_t now = kStart;
        while (m.jumping) step(m, free_input(now += kTickMs));
        // These steps carry no field, so dodge_until alone keeps the pet running. Landing by tick
        // 22, at 33 ms a tick, comes about 726 ms in, well short of 1300.
        p = step(m, free_input(now += kTickMs));
        EXPECT_EQ(p.name, "run");
        EXPECT_LT(now, kStart + 1300);
    }
}

TEST(MotionDodge, NoSecondDodgeWithinTheCooldown) {
    PetMotion m = walking_at(900, 1.0);
    StepInput in = free_input(kStart, 900);
    in.field = field_at(950, 1900);
    step(m, in);
    ASSERT_EQ(m.dodge_cooldown, kStart + 2600);

    // Back on the field after the run but inside the cooldown: no new hop.
    m.jumping = false;
    m.x = 900;
    m.last_x.reset();
    m.state = PetState::Idle;
    m.next_change = kStart + 60'000;
    in.now_ms = kStart + 2599;
    Placement p = step(m, in);
    EXPECT_EQ(p.name, "idle");
    EXPECT_EQ(m.dodge_cooldown, kStart + 2600);

    // The end of the cooldown is inclusive: at 2599 ms the field is ignored, at 2600 ms the pet
    // hops again, and the new cooldown runs from that tick.
    in.now_ms = kStart + 2600;
    p = step(m, in);
    EXPECT_EQ(p.name, "jump");
    EXPECT_EQ(m.dodge_cooldown, kStart + 2600 + 2600);
}

// The pet covers 900..1100 by 860..1070, and the four misses lie one pixel beyond it, at 899,
// 1101, 859 and 1071. Idle with a far deadline means that a change of name could come only from a
// dodge.
TEST(MotionDodge, OnlyAnOverlappingValidFieldCounts) {
    struct Case {
        std::string what;
        FocusedFieldRect field;
        double scale;
    };
    const Case cases[] = {
        {"invalid", {false, 950, 900, 1900, 940}, 1},
        {"left of the pet", {true, 100, 900, 899, 940}, 1},
        {"right of the pet", {true, 1101, 900, 1500, 940}, 1},
        {"above the pet", {true, 950, 100, 1900, 859}, 1},
        {"below the floor", {true, 950, 1071, 1900, 1080}, 1},
        // The field that makes the pet hop at scale 1 lies at 475..750 logical at scale 2.
        {"scaled away", {true, 950, 900, 1500, 940}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PetMotion m = walking_at(900, 1.0);
        m.state = PetState::Idle;
        StepInput in = free_input(kStart, 900);
        in.bounds.scale = c.scale;
        in.field = c.field;
        Placement p = step(m, in);
        EXPECT_EQ(p.name, "idle");
        EXPECT_FALSE(m.jumping);
    }
}

TEST(ClickThrough, OnlyOverTheCatOrWithTheChatOpenDoesTheWindowTakeTheMouse) {
    Placement p;
    p.x = 100;
    p.y = 800;
    p.width = 200;
    p.height = 210;
    using C = std::optional<std::pair<double, double>>;
    struct Case {
        std::string what;
        C cursor;
        bool chat_open;
        bool ignore;
    };
    const Case cases[] = {
        {"far away", C{{1000, 100}}, false, true},
        {"over the cat", C{{150, 900}}, false, false},
        {"on the corner", C{{300, 1010}}, false, false},
        {"just outside", C{{300.5, 900}}, false, true},
        {"chat open", C{{1000, 100}}, true, false},
        {"cursor unreadable", std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wants_click_through(p, c.cursor, c.chat_open), c.ignore);
    }
}

TEST(TickPayload, KeysInOrderWithRoundedClampedValues) {
    Placement p;
    p.x = 12.5;
    p.y = -3.4;
    p.name = "walk";
    p.facing = "right";
    auto j = tick_payload(p, std::pair{99.6, 1e12});
    EXPECT_EQ(
        util::dump_json(j),
        R"({"petX":13,"petY":-3,"cursorX":100,"cursorY":2147483647,"state":"walk","facing":"right"})");

    // NaN needs a rule of its own, since it compares false with both limits and converting it to
    // an integer is undefined; it becomes 0. An unknown cursor goes out as -1, -1.
    p.x = std::numeric_limits<double>::quiet_NaN();
    p.y = -1e300;
    j = tick_payload(p, std::nullopt);
    EXPECT_EQ(j["petX"], 0);
    EXPECT_EQ(j["petY"], std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(j["cursorX"], -1);
    EXPECT_EQ(j["cursorY"], -1);
}

// deps() hands out raw pointers to the fixture's members, which live as long as the test. rec is
// declared after bus because it is built on it and, in C++'s reverse order, destroyed before it. A
// test that wants no random choice sets the state and moves next_change ahead.
class TickTest : public ::testing::Test {
  protected:
    FakeWindowShell shell;
    util::EventBus bus;
    testing::EventRecorder rec{bus};
    FocusedField field;
    PetMotion m = initial_motion(kStart);

    TickDeps deps(bool chat_open = false, bool busy = false) {
        return {&shell, &bus, &field, chat_open, busy};
    }
};

// The shell gets the exact position and the event a rounded one: 900 - kWalkSpeed goes out as 898.
// A fresh motion faces left, hence the minus.
TEST_F(TickTest, MovesTheWindowAndEmitsOneTickEvent) {
    shell.set_physical_position(900, 0);
    shell.set_cursor(platform::PhysicalPoint{5, 5});
    m.state = PetState::Walk;
    m.next_change = kStart + 60'000;
    tick(m, deps(), kStart);
    auto moves = shell.moves();
    ASSERT_EQ(moves.positions.size(), 1u);
    EXPECT_DOUBLE_EQ(moves.positions[0].first, 900 - kWalkSpeed);
    EXPECT_DOUBLE_EQ(moves.positions[0].second, 1070 - 210);
    auto ev = rec.named("ruvo://tick");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(util::dump_json(ev[0].payload),
              R"({"petX":898,"petY":860,"cursorX":5,"cursorY":5,"state":"walk","facing":"left"})");
}

// The motion keeps its own fractional x as long as the window's whole-pixel position agrees with
// it. Starting again from the whole pixel would gain or lose a fraction at each tick; here ten
// ticks cover about 22 pixels.
TEST_F(TickTest, KeepsFullSpeedThoughTheWindowHoldsWholePixels) {
    shell.set_physical_position(900, 0);
    m.state = PetState::Walk;
    m.next_change = kStart + 60'000;
    for (int i = 0; i < 10; ++i) tick(m, deps(), kStart + i * kTickMs);
    EXPECT_NEAR(shell.moves().positions.back().first, 900 - 10 * kWalkSpeed, 1e-9);
    EXPECT_EQ(shell.physical_position().x, 878);
}

// A window found at 300 instead of 900 is too far off to be rounding, so its position replaces the
// motion's own x.
TEST_F(TickTest, ContinuesFromWhereOthersMovedTheWindow) {
    shell.set_physical_position(900, 0);
    m.state = PetState::Idle;
    m.next_change = kStart + 60'000;
    tick(m, deps(), kStart);
    shell.set_physical_position(300, 0);  // the corner command moved it
    tick(m, deps(), kStart + kTickMs);
    EXPECT_DOUBLE_EQ(shell.moves().positions.back().first, 300);
}

// Shell values are divided by the scale of 2: x 2400 becomes 1200, and the floor is 2160 / 2 - 10
// = 1070, which puts the top of a 210 high pet at 860.
TEST_F(TickTest, UsesLogicalPixelsOnAScaledMonitor) {
    platform::MonitorInfo mon;
    mon.position = {1920, 0};
    mon.size = {3840, 2160};
    mon.scale_factor = 2;
    shell.set_monitor(mon);
    shell.set_physical_size(platform::PhysicalSize{400, 420});  // 200 x 210 logical
    shell.set_physical_position(2400, 0);
    shell.set_cursor(platform::PhysicalPoint{2500, 1800});  // logical 1250, 900: over the cat
    m.state = PetState::Idle;
    m.next_change = kStart + 60'000;
    tick(m, deps(), kStart);
    auto ev = rec.named("ruvo://tick");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload["petX"], 1200);
    EXPECT_EQ(ev[0].payload["petY"], 1080 - 10 - 210);
    EXPECT_EQ(ev[0].payload["cursorX"], 1250);
    EXPECT_EQ(shell.moves().ignore_mouse, std::vector<bool>{false});
}

// With no size the height falls back to 160, so the pet's top is 1070 - 160 = 910. No cursor is
// set, hence the -1.
TEST_F(TickTest, FallsBackWhenSizePositionOrCurrentMonitorAreUnknown) {
    shell.set_physical_size(std::nullopt);
    shell.set_position_readable(false);
    shell.set_current_monitor_known(false);  // the primary one stands in
    m.state = PetState::Idle;
    m.next_change = kStart + 60'000;
    tick(m, deps(), kStart);
    auto ev = rec.named("ruvo://tick");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload["petX"], 200);  // the initial x, inside the screen
    EXPECT_EQ(ev[0].payload["petY"], 1070 - 160);
    EXPECT_EQ(ev[0].payload["cursorX"], -1);
}

// The count goes up before the window is looked for, so 59 ticks without one still lead to the
// refresh on the 60th.
TEST_F(TickTest, NoWindowOrNoMonitorEndsTheTickButTicksAreCounted) {
    shell.set_window(false);
    for (int i = 0; i < 59; ++i) tick(m, deps(), kStart + i * kTickMs);
    EXPECT_TRUE(rec.events().empty());
    EXPECT_EQ(shell.moves().always_on_top, 0);

    shell.set_window(true);
    shell.set_monitor(std::nullopt);
    tick(m, deps(),
         kStart + 59 * kTickMs);  // tick 60: the top is refreshed before the monitor query
    EXPECT_EQ(m.ticks, 60u);
    EXPECT_EQ(shell.moves().always_on_top, 1);
    EXPECT_TRUE(rec.events().empty());
    EXPECT_TRUE(shell.moves().positions.empty());
}

// Refreshes fall on ticks 60, 120 and 180; the next would be 240.
TEST_F(TickTest, AlwaysOnTopIsRefreshedEverySixtyTicks) {
    for (int i = 0; i < 185; ++i) tick(m, deps(), kStart + i * kTickMs);
    EXPECT_EQ(shell.moves().always_on_top, 3);
    EXPECT_EQ(rec.named("ruvo://tick").size(), 185u);
}

// Six ticks make three calls: true at first, false once the cursor is on the cat, true when the
// chat has closed again. The fifth tick makes none because the open chat wants the same false that
// was set last.
TEST_F(TickTest, ClickThroughIsSetOnTheFirstTickAndThenOnlyOnChange) {
    shell.set_physical_position(900, 0);
    shell.set_cursor(platform::PhysicalPoint{10, 10});
    m.state = PetState::Idle;
    m.next_change = kStart + 60'000;
    std::int64_t now = kStart;
    tick(m, deps(), now += kTickMs);
    tick(m, deps(), now += kTickMs);
    shell.set_cursor(platform::PhysicalPoint{950, 950});  // onto the cat
    tick(m, deps(), now += kTickMs);
    tick(m, deps(), now += kTickMs);
    shell.set_cursor(platform::PhysicalPoint{10, 10});
    tick(m, deps(/*chat_open=*/true), now += kTickMs);  // chat open: takes the mouse anyway
    tick(m, deps(), now += kTickMs);
    EXPECT_EQ(shell.moves().ignore_mouse, (std::vector<bool>{true, false, true}));
}

// A choice is due from the start, yet none moves the pet in 100 ticks. Busy is true on even ticks,
// so the first event says think and the second idle.
TEST_F(TickTest, ChatOpenKeepsTheWindowStillAndTakingTheMouse) {
    shell.set_physical_position(900, 0);
    shell.set_cursor(platform::PhysicalPoint{10, 10});
    m.next_change = kStart;
    for (int i = 0; i < 100; ++i) tick(m, deps(true, i % 2 == 0), kStart + i * kTickMs);
    for (const auto& pos : shell.moves().positions) EXPECT_DOUBLE_EQ(pos.first, 900);
    EXPECT_EQ(shell.moves().ignore_mouse, std::vector<bool>{false});
    auto ev = rec.named("ruvo://tick");
    EXPECT_EQ(ev[0].payload["state"], "think");
    EXPECT_EQ(ev[1].payload["state"], "idle");
}

TEST_F(TickTest, AWindowDrawingTheCatItselfTakesTheLookAndNoPageNeedsTheTick) {
    // The shape of such a window passes clicks beside the cat: no switching, no tick event.
    shell.set_draws_pet(true);
    shell.set_physical_position(900, 0);
    shell.set_cursor(platform::PhysicalPoint{950, 950});
    m.state = PetState::Walk;
    m.next_change = kStart + 60'000;
    tick(m, deps(), kStart);
    tick(m, deps(/*chat_open=*/false, /*busy=*/true), kStart + kTickMs);
    EXPECT_EQ(shell.pet().looks, (std::vector<std::pair<std::string, std::string>>{
                                     {"walk", "left"}, {"work", "left"}}));
    EXPECT_EQ(shell.moves().positions.size(), 2u) << "the window still walks";
    EXPECT_TRUE(shell.moves().ignore_mouse.empty());
    EXPECT_TRUE(rec.named("ruvo://tick").empty());
}

// The rectangle reaches the motion through the shared FocusedField, and the hop doesn't wait for
// the far deadline. After one tick the pet is 6 pixels up, so petY is 854.
TEST_F(TickTest, FocusedFieldUnderThePetMakesItHop) {
    shell.set_physical_position(900, 0);
    m.state = PetState::Idle;
    m.next_change = kStart + 60'000;
    field.set(field_at(950, 1900));
    tick(m, deps(), kStart);
    auto ev = rec.named("ruvo://tick");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload["state"], "jump");
    EXPECT_EQ(ev[0].payload["facing"], "left");
    EXPECT_EQ(ev[0].payload["petY"], 1070 - 210 - 6);
}

}  // namespace
}  // namespace ruvo::pet
