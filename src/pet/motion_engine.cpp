#include "pet/motion_engine.hpp"

#include <algorithm>

namespace ruvo::pet {

FocusedFieldRect focused_field_rect(platform::Accessibility& accessibility) {
    auto focused = accessibility.focused_element();
    if (!focused || !*focused) return {};
    const auto& el = **focused;
    using platform::UiRole;
    if (el.role != UiRole::ComboBox && el.role != UiRole::Edit && el.role != UiRole::Document) return {};
    if (!el.rect) return {};
    const auto& r = *el.rect;
    if (r.right - r.left <= 0 || r.bottom - r.top <= 0) return {};
    return {true, r.left, r.top, r.right, r.bottom};
}

PetEngine::PetEngine(PetEngineDeps deps) : deps_(std::move(deps)) {
    if (!deps_.clock) deps_.clock = util::system_clock();
}

PetEngine::~PetEngine() { stop(); }

void PetEngine::start() {
    if (motion_.joinable()) return;
    motion_ = std::jthread([this](std::stop_token stop) { run_motion(stop); });
    if (deps_.accessibility) focus_ = std::jthread([this](std::stop_token stop) { run_focus(stop); });
}

void PetEngine::stop() {
    for (auto* t : {&motion_, &focus_}) {
        if (!t->joinable()) continue;
        t->request_stop();
        t->join();
    }
}

void PetEngine::run_motion(std::stop_token stop) {
    auto& clock = *deps_.clock;
    // Timers compare instants, so a wall clock stepping back must not move them.
    std::int64_t now = clock.now_ms();
    PetMotion motion = initial_motion(now);
    std::int64_t due = now;
    while (!stop.stop_requested()) {
        now = std::max(now, clock.now_ms());
        TickDeps td;
        td.shell = deps_.shell.get();
        td.events = deps_.events.get();
        td.field = field_.get();
        td.chat_open = deps_.chat_open && deps_.chat_open->load();
        td.busy = deps_.busy && deps_.busy();
        tick(motion, td, now);

        due += kTickMs;
        std::int64_t wait = due - clock.now_ms();
        // Far behind (a suspended machine, a stalled window): start afresh instead of
        // catching up with a burst of ticks.
        if (wait < -kTickMs) {
            due = clock.now_ms();
            wait = 0;
        }
        if (wait > 0 && !clock.sleep_for(util::Millis(wait), stop)) break;
    }
}

void PetEngine::run_focus(std::stop_token stop) {
    auto& clock = *deps_.clock;
    while (!stop.stop_requested()) {
        field_->set(focused_field_rect(*deps_.accessibility));
        if (!clock.sleep_for(util::Millis(kFocusPollMs), stop)) break;
    }
}

}  // namespace ruvo::pet
