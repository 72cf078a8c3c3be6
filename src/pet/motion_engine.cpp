#include "pet/motion_engine.hpp"

#include <algorithm>
#include <mutex>

namespace ruvo::pet {

FocusedFieldRect focused_field_rect(platform::Accessibility& accessibility) {
    auto focused = accessibility.focused_element();
    if (!focused || !*focused) return {};
    const auto& el = **focused;
    using platform::UiRole;
    if (el.role != UiRole::ComboBox && el.role != UiRole::Edit && el.role != UiRole::Document)
        return {};
    if (!el.rect) return {};
    const auto& r = *el.rect;
    if (r.right - r.left <= 0 || r.bottom - r.top <= 0) return {};
    return {true, r.left, r.top, r.right, r.bottom};
}

PetEngine::PetEngine(PetEngineDeps deps) : deps_(std::move(deps)) {
    if (!deps_.clock) deps_.clock = util::system_clock();
}

PetEngine::~PetEngine() {
    stop();
}

// The state of the walk, shared with the window's thread, where every tick runs: there a
// tick's window reads, move and switch are plain calls instead of a round trip each to that
// thread, and the tick costs the window's loop one wake-up. `mu` keeps a tick that is running
// and stop() apart, so that no tick runs once stop() has returned.
struct PetEngine::Ticker {
    Ticker(PetEngineDeps d, std::shared_ptr<FocusedField> f, std::int64_t start)
        : deps(std::move(d)), field(std::move(f)), motion(initial_motion(start)), now(start) {}

    // One tick at `at`; false, touching nothing, once the engine has stopped.
    bool run(std::int64_t at) {
        std::lock_guard lock(mu);
        if (!running) return false;
        // Timers compare instants, so a wall clock stepping back must not move them.
        now = std::max(now, at);
        TickDeps td;
        td.shell = deps.shell.get();
        td.events = deps.events.get();
        td.field = field.get();
        td.chat_open = deps.chat_open && deps.chat_open->load();
        td.busy = deps.busy && deps.busy();
        tick(motion, td, now);
        return true;
    }

    const PetEngineDeps deps;
    const std::shared_ptr<FocusedField> field;
    std::mutex mu;
    bool running = true;
    PetMotion motion;
    std::int64_t now;  // the last tick's instant
    // A tick is posted and has not run yet; the next one waits rather than pile up behind a
    // stalled window loop.
    std::atomic<bool> queued{false};
};

void PetEngine::start() {
    if (ticker_) return;
    ticker_ = std::make_shared<Ticker>(deps_, field_, deps_.clock->now_ms());
    if (!tick_on_window_timer())
        motion_ = std::jthread([this](std::stop_token stop) { run_motion(stop); });
    if (deps_.accessibility)
        focus_ = std::jthread([this](std::stop_token stop) { run_focus(stop); });
}

void PetEngine::stop() {
    for (auto* t : {&motion_, &focus_}) {
        if (!t->joinable()) continue;
        t->request_stop();
        t->join();
    }
    if (ticker_) {
        std::lock_guard lock(ticker_->mu);
        ticker_->running = false;
    }
    ticker_.reset();
}

void PetEngine::run_motion(std::stop_token stop) {
    auto& clock = *deps_.clock;
    std::int64_t due = clock.now_ms();
    while (!stop.stop_requested()) {
        post_tick(clock.now_ms());

        due += kTickMs;
        std::int64_t wait = due - clock.now_ms();
        // Far behind (a suspended machine): start afresh instead of catching up with a burst
        // of ticks.
        if (wait < -kTickMs) {
            due = clock.now_ms();
            wait = 0;
        }
        if (wait > 0 && !clock.sleep_for(util::Millis(wait), stop)) break;
    }
}

void PetEngine::post_tick(std::int64_t now) {
    if (!deps_.shell || ticker_->queued.exchange(true)) return;
    // Cleared when the task has run or when the shell drops it (its loop has ended).
    std::shared_ptr<void> queued(nullptr, [ticker = ticker_](void*) { ticker->queued = false; });
    deps_.shell->post([ticker = ticker_, now, queued = std::move(queued)]() mutable {
        queued.reset();
        (void)ticker->run(now);
    });
}

bool PetEngine::tick_on_window_timer() {
    if (!deps_.shell) return false;
    auto tick_now = [ticker = ticker_, clock = deps_.clock] {
        return ticker->run(clock->now_ms());
    };
    if (!deps_.shell->repeat(kTickMs, tick_now)) return false;
    deps_.shell->post([tick_now] { (void)tick_now(); });  // the first at once
    return true;
}

void PetEngine::run_focus(std::stop_token stop) {
    auto& clock = *deps_.clock;
    while (!stop.stop_requested()) {
        field_->set(focused_field_rect(*deps_.accessibility));
        if (!clock.sleep_for(util::Millis(kFocusPollMs), stop)) break;
    }
}

}  // namespace ruvo::pet
