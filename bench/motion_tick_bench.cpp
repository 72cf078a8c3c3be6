// One motion tick's own work (target: under 20 µs): the real `ruvo::pet::tick` against a
// window that does nothing, so the time is the engine's reads, decisions, payload and event,
// not the window system's. Each benchmark starts every tick from the same prepared state, so
// it measures one situation (walking, at an edge, chat open, dodging a focused field, ...);
// BM_Tick_Sequence runs consecutive ticks of a simulated session.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "pet/motion.hpp"
#include "util/events.hpp"

namespace {

using ruvo::pet::PetMotion;
using ruvo::pet::PetState;
namespace platform = ruvo::platform;
namespace util = ruvo::util;

// A window that answers at once from plain fields: no locks, no records, no event loop.
class NullShell final : public platform::WindowShell {
  public:
    NullShell() {
        monitor_.name = "bench";
        monitor_.size = {1920, 1080};
    }
    platform::PhysicalPoint pos{800, 860};
    platform::PhysicalPoint cursor{100, 100};

    util::Result<void> run(const platform::WindowConfig&, std::function<void()> setup) override {
        if (setup) setup();
        return {};
    }
    void quit() override {}
    void post(std::function<void()> fn) override { fn(); }
    bool has_window() const override { return true; }
    util::Result<platform::PhysicalPoint> outer_position() override { return pos; }
    util::Result<platform::PhysicalSize> outer_size() override {
        return platform::PhysicalSize{200, 210};
    }
    util::Result<void> set_position(double x, double y) override {
        moved_x_ = x;
        moved_y_ = y;
        return {};
    }
    util::Result<void> set_size(double, double) override { return {}; }
    util::Result<void> show() override { return {}; }
    util::Result<void> hide() override { return {}; }
    util::Result<void> focus() override { return {}; }
    util::Result<void> set_always_on_top(bool) override { return {}; }
    util::Result<void> set_ignore_mouse_events(bool) override { return {}; }
    util::Result<platform::MonitorInfo> current_monitor() override { return monitor_; }
    util::Result<platform::MonitorInfo> primary_monitor() override { return monitor_; }
    util::Result<platform::PhysicalPoint> cursor_position() override { return cursor; }

    double moved_x() const { return moved_x_; }

  private:
    platform::MonitorInfo monitor_;
    double moved_x_ = 0, moved_y_ = 0;
};

// The bridge's listener turns every event into a text frame; the bench's keeps the payload's
// size so the event cannot be optimised away.
struct Setup {
    NullShell shell;
    util::EventBus events;
    ruvo::pet::FocusedField field;
    std::size_t seen = 0;
    Setup() {
        events.subscribe([this](const util::Event& e) { seen += e.payload.size(); });
    }
    ruvo::pet::TickDeps deps(bool chat_open = false, bool busy = false) {
        return {&shell, &events, &field, chat_open, busy};
    }
};

constexpr std::int64_t kNow = 1'000'000;

// A pet that has been placed and is walking left, its next choice far away.
PetMotion walking() {
    PetMotion m = ruvo::pet::initial_motion(0);
    m.placed = true;
    m.ticks = 1;  // never a multiple of 60 below: the refresh is a window call
    m.state = PetState::Walk;
    m.next_change = kNow + 60'000;
    m.click_through = true;
    return m;
}

void run_ticks(benchmark::State& state, Setup& s, const PetMotion& base,
               const ruvo::pet::TickDeps& deps) {
    for (auto _ : state) {
        PetMotion m = base;
        ruvo::pet::tick(m, deps, kNow);
        benchmark::DoNotOptimize(m.x);
    }
    benchmark::DoNotOptimize(s.seen);
    state.counters["x"] = s.shell.moved_x();
}

void BM_Tick_Walk(benchmark::State& state) {
    Setup s;
    run_ticks(state, s, walking(), s.deps());
}
BENCHMARK(BM_Tick_Walk);

// Walking right into the right edge: clamped and turned round on this tick.
void BM_Tick_AtRightEdge(benchmark::State& state) {
    Setup s;
    s.shell.pos = {1920 - 200 - 6 - 1, 860};
    PetMotion m = walking();
    m.dir = 1.0;
    run_ticks(state, s, m, s.deps());
}
BENCHMARK(BM_Tick_AtRightEdge);

// Chat open: frozen, the window takes the mouse; with busy=1 the agent works ("think").
void BM_Tick_ChatOpen(benchmark::State& state) {
    Setup s;
    PetMotion m = walking();
    m.click_through = false;
    run_ticks(state, s, m, s.deps(true, state.range(0) != 0));
}
BENCHMARK(BM_Tick_ChatOpen)->ArgName("busy")->Arg(0)->Arg(1);

// A focused text field under the pet: the dodge starts (test, direction, hop) on this tick.
void BM_Tick_DodgeStart(benchmark::State& state) {
    Setup s;
    s.field.set({true, 700, 900, 1100, 1000});
    run_ticks(state, s, walking(), s.deps());
}
BENCHMARK(BM_Tick_DodgeStart);

// In the air during a dodge: the field is still there but the cooldown holds.
void BM_Tick_DodgeInAir(benchmark::State& state) {
    Setup s;
    s.field.set({true, 700, 900, 1100, 1000});
    PetMotion m = walking();
    m.jumping = true;
    m.vy = 3.0;
    m.height = 20.0;
    m.dodge_until = kNow + 800;
    m.dodge_cooldown = kNow + 2000;
    run_ticks(state, s, m, s.deps());
}
BENCHMARK(BM_Tick_DodgeInAir);

// A new random state is drawn on this tick.
void BM_Tick_Choice(benchmark::State& state) {
    Setup s;
    PetMotion m = walking();
    m.next_change = kNow;
    run_ticks(state, s, m, s.deps());
}
BENCHMARK(BM_Tick_Choice);

// The cursor enters the pet: the click-through switch changes on this tick.
void BM_Tick_CursorOverPet(benchmark::State& state) {
    Setup s;
    s.shell.cursor = {850, 950};
    run_ticks(state, s, walking(), s.deps());
}
BENCHMARK(BM_Tick_CursorOverPet);

// Free behaviour tick after tick, the clock advancing 33 ms each time and the window following
// the engine (as a real one does): the mix of walks, runs, sleeps, jumps, turns and dodges of a
// real session. Starts afresh every minute (1,800 ticks) so every run sees the same mix.
void BM_Tick_Sequence(benchmark::State& state) {
    Setup s;
    s.field.set({true, 1500, 900, 1600, 1000});  // a field on the walk, dodged now and then
    constexpr int kTicksPerMinute = 1800;
    PetMotion m = ruvo::pet::initial_motion(0);
    std::int64_t now = 0;
    int n = 0;
    for (auto _ : state) {
        if (n++ == kTicksPerMinute) {
            m = ruvo::pet::initial_motion(0);
            s.shell.pos = {800, 860};
            now = 0;
            n = 1;
        }
        ruvo::pet::tick(m, s.deps(), now);
        s.shell.pos.x = static_cast<int>(std::lround(s.shell.moved_x()));
        now += ruvo::pet::kTickMs;
        benchmark::DoNotOptimize(m.x);
    }
}
BENCHMARK(BM_Tick_Sequence);

}  // namespace

BENCHMARK_MAIN();
