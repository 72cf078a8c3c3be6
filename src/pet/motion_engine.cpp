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
    std::mutex mu;
    bool running = true;
    PetMotion motion;
    // A tick is posted and has not run yet; the next one waits rather than pile up behind a
    // stalled window loop.
    std::atomic<bool> queued{false};
    // On the window's timer: the last tick's instant (a wall clock stepping back must not
    // move the timers).
    std::int64_t now = 0;
};

void PetEngine::start() {
    if (motion_.joinable()) return;
    ticker_ = std::make_shared<Ticker>();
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
}

void PetEngine::run_motion(std::stop_token stop) {
    auto& clock = *deps_.clock;
    // Timers compare instants, so a wall clock stepping back must not move them.
    std::int64_t now = clock.now_ms();
    {
        std::lock_guard lock(ticker_->mu);
        ticker_->motion = initial_motion(now);
    }
    std::int64_t due = now;
    while (!stop.stop_requested()) {
        now = std::max(now, clock.now_ms());
        post_tick(now);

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
    TickDeps td;
    td.chat_open = deps_.chat_open && deps_.chat_open->load();
    td.busy = deps_.busy && deps_.busy();
    deps_.shell->post([ticker = ticker_, shell = deps_.shell, events = deps_.events, field = field_,
                       td, now, queued = std::move(queued)]() mutable {
        std::lock_guard lock(ticker->mu);
        queued.reset();
        if (!ticker->running) return;
        td.shell = shell.get();
        td.events = events.get();
        td.field = field.get();
        tick(ticker->motion, td, now);
    });
}

bool PetEngine::tick_on_window_timer() {
    if (!deps_.shell) return false;
    auto clock = deps_.clock;
    {
        std::lock_guard lock(ticker_->mu);
        ticker_->now = clock->now_ms();
        ticker_->motion = initial_motion(ticker_->now);
    }
    auto tick_now = [ticker = ticker_, shell = deps_.shell, events = deps_.events, field = field_,
                     chat_open = deps_.chat_open, busy = deps_.busy, clock] {
        std::lock_guard lock(ticker->mu);
        if (!ticker->running) return false;
        ticker->now = std::max(ticker->now, clock->now_ms());
        TickDeps td;
        td.chat_open = chat_open && chat_open->load();
        td.busy = busy && busy();
        td.shell = shell.get();
        td.events = events.get();
        td.field = field.get();
        tick(ticker->motion, td, ticker->now);
        return true;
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
