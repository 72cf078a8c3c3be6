#include "pet/motion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/app_events.hpp"

namespace ruvo::pet {
namespace {

// The random choice of the next free state and how long it lasts.
void choose_state(PetMotion& m, std::int64_t now) {
    const std::uint64_t r = xorshift64(m.rng) % 100;
    if (r < 50) {
        m.state = PetState::Walk;
        m.next_change = now + static_cast<std::int64_t>(xorshift64(m.rng) % 2700) + 1800;
        if (xorshift64(m.rng) % 3 == 0) m.dir = -m.dir;
    } else if (r < 70) {
        m.state = PetState::Idle;
        m.next_change = now + static_cast<std::int64_t>(xorshift64(m.rng) % 1800) + 1200;
    } else if (r < 82) {
        m.state = PetState::Run;
        m.next_change = now + static_cast<std::int64_t>(xorshift64(m.rng) % 1300) + 900;
    } else if (r < 88) {
        // next_change is set when it lands.
        m.state = PetState::Jump;
        m.jumping = true;
        m.vy = kJumpSpeed;
        m.height = 0;
    } else {
        m.state = PetState::Sleep;
        m.next_change = now + static_cast<std::int64_t>(xorshift64(m.rng) % 5000) + 4000;
    }
}

// Starts a hop away from the focused field when the pet stands on it.
void try_dodge(PetMotion& m, const StepInput& in) {
    if (in.now_ms < m.dodge_cooldown || in.now_ms < m.dodge_until || m.jumping) return;
    if (!in.field.valid) return;
    const double s = in.bounds.scale;
    const double l = in.field.left / s;
    const double t = in.field.top / s;
    const double r = in.field.right / s;
    const double b = in.field.bottom / s;
    const double floor = in.bounds.floor;
    const bool overlap = m.x + in.width > l && r > m.x && floor > t && b > floor - in.height;
    if (!overlap) return;
    // Towards the side with more free screen.
    m.dir = (in.bounds.right - r) < (l - in.bounds.left) ? -1.0 : 1.0;
    m.dodge_until = in.now_ms + kDodgeRunMs;
    m.dodge_cooldown = in.now_ms + kDodgeCooldownMs;
    m.jumping = true;
    m.vy = kJumpSpeed;
    m.height = 0;
}

std::string move(PetMotion& m, std::int64_t now) {
    if (m.jumping) {
        m.height += m.vy;
        m.vy -= kGravity;
        m.x += m.dir * kWalkSpeed;
        if (m.height <= 0) {
            m.height = 0;
            m.jumping = false;
            m.state = PetState::Walk;
            m.next_change = now + static_cast<std::int64_t>(xorshift64(m.rng) % 1100) + 700;
        }
        return "jump";
    }
    switch (m.state) {
        case PetState::Idle:
            return "idle";
        case PetState::Walk:
            m.x += m.dir * kWalkSpeed;
            return "walk";
        case PetState::Run:
            m.x += m.dir * kRunSpeed;
            return "run";
        case PetState::Sleep:
            return "sleep";
        case PetState::Jump:
            return "jump";  // a jump cancelled by the chat or the agent
    }
    return "idle";
}

}  // namespace

PetMotion initial_motion(std::int64_t now_ms) {
    PetMotion m;
    m.next_change = now_ms;
    m.dodge_until = now_ms;
    m.dodge_cooldown = now_ms;
    return m;
}

std::uint64_t xorshift64(std::uint64_t& rng) {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
}

Placement step(PetMotion& m, const StepInput& in) {
    Placement p;
    p.width = in.width;
    p.height = in.height;
    if (in.window_x) {
        // A window only holds whole pixels: while it still stands where the engine put it,
        // keep the engine's own fractional x so that 2.2 px per tick stays 2.2.
        if (m.last_x && std::abs(*in.window_x - *m.last_x) < 1.0) {
            m.x = *m.last_x;
        } else {
            m.x = *in.window_x;
        }
    }

    const double min_x = in.bounds.left + kSideMargin;
    double max_x = in.bounds.right - in.width - kSideMargin;
    if (!m.placed) {
        m.x = min_x > max_x ? min_x : std::clamp(m.x, min_x, max_x);
        m.placed = true;
    }
    max_x = std::max(min_x, max_x);

    std::string name;
    if (in.chat_open || in.busy) {
        // Frozen: state and timers keep their values; a jump in the air is dropped.
        m.jumping = false;
        m.height = 0;
        name = in.chat_open ? (in.busy ? "think" : "idle") : "work";
    } else {
        try_dodge(m, in);
        if (in.now_ms < m.dodge_until) {
            if (!m.jumping) m.state = PetState::Run;
        } else if (!m.jumping && in.now_ms >= m.next_change) {
            choose_state(m, in.now_ms);
        }
        name = move(m, in.now_ms);
        if (m.x <= min_x) {
            m.x = min_x;
            m.dir = 1.0;
        } else if (m.x >= max_x) {
            m.x = max_x;
            m.dir = -1.0;
        }
    }

    p.facing = m.dir < 0 ? "left" : "right";
    m.x = std::clamp(m.x, min_x, max_x);
    p.x = m.x;
    p.y = in.bounds.floor - in.height - m.height;
    p.name = std::move(name);
    return p;
}

bool wants_click_through(const Placement& p, std::optional<std::pair<double, double>> cursor,
                         bool chat_open) {
    if (chat_open) return false;
    // An unreadable cursor is nowhere, so never over the pet.
    if (!cursor) return true;
    const auto [cx, cy] = *cursor;
    const bool over = p.x <= cx && cx <= p.x + p.width && p.y <= cy && cy <= p.y + p.height;
    return !over;
}

std::int64_t round_clamped(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(std::clamp(std::round(v), lo, hi));
}

util::Json tick_payload(const Placement& p, std::optional<std::pair<double, double>> cursor) {
    util::Json j = util::Json::object();
    j["petX"] = round_clamped(p.x);
    j["petY"] = round_clamped(p.y);
    j["cursorX"] = cursor ? round_clamped(cursor->first) : -1;
    j["cursorY"] = cursor ? round_clamped(cursor->second) : -1;
    j["state"] = p.name;
    j["facing"] = p.facing;
    return j;
}

void tick(PetMotion& m, const TickDeps& deps, std::int64_t now_ms) {
    m.ticks += 1;
    auto* shell = deps.shell;
    if (!shell || !shell->has_window()) return;
    // Other windows may have claimed the top since; ask again now and then.
    if (m.ticks % kTopRefreshTicks == 0) (void)shell->set_always_on_top(true);

    auto bounds = screen_bounds(*shell);
    if (!bounds) return;
    const double s = bounds->scale;

    StepInput in;
    in.now_ms = now_ms;
    in.bounds = *bounds;
    if (auto size = shell->outer_size()) {
        in.width = size->width / s;
        in.height = size->height / s;
    }
    if (auto pos = shell->outer_position()) in.window_x = pos->x / s;
    in.chat_open = deps.chat_open;
    in.busy = deps.busy;
    if (deps.field) in.field = deps.field->get();

    Placement p = step(m, in);
    (void)shell->set_position(p.x, p.y);
    m.last_x = p.x;

    // A shell drawing the cat itself takes its look here, and the pointer only over the cat
    // and the open panel by the window's shape: no page needs the tick, no switching is needed.
    if (shell->draws_pet()) {
        shell->show_pet_look(p.name, p.facing);
        return;
    }

    std::optional<std::pair<double, double>> cursor;
    if (auto c = shell->cursor_position()) cursor = std::pair{c->x / s, c->y / s};
    const bool ignore = wants_click_through(p, cursor, deps.chat_open);
    if (!m.click_through || *m.click_through != ignore) {
        (void)shell->set_ignore_mouse_events(ignore);
        m.click_through = ignore;
    }

    if (deps.events) util::EventEmitter(*deps.events).tick(tick_payload(p, cursor));
}

}  // namespace ruvo::pet
