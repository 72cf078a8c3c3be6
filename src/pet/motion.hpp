#pragma once
// The pet's walk along the bottom of the screen: a small state machine advanced once per
// tick. `tick` does one whole step against a WindowShell (reads, move, click-through
// switch, event); the decisions in between are plain functions over `PetMotion`, so the
// engine runs without a display.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "pet/screen_bounds.hpp"
#include "platform/window_shell.hpp"
#include "util/events.hpp"
#include "util/json_io.hpp"

namespace ruvo::pet {

inline constexpr int kTickMs = 33;
inline constexpr int kFocusPollMs = 500;
inline constexpr double kWalkSpeed = 2.2;
inline constexpr double kRunSpeed = 5.4;
inline constexpr double kJumpSpeed = 6.0;
inline constexpr double kGravity = 0.6;
inline constexpr double kSideMargin = 6.0;
inline constexpr double kFallbackSize = 160.0;
inline constexpr std::uint64_t kTopRefreshTicks = 60;
inline constexpr std::int64_t kDodgeRunMs = 1300;
inline constexpr std::int64_t kDodgeCooldownMs = 2600;
inline constexpr std::uint64_t kRngSeed = 0x9e3779b97f4a7c15ULL;

enum class PetState : int { Idle = 0, Walk = 1, Run = 2, Sleep = 3, Jump = 4 };

// Times are monotonic milliseconds.
struct PetMotion {
    double x = 200.0;
    double dir = -1.0;
    PetState state = PetState::Walk;
    std::int64_t next_change = 0;
    bool jumping = false;
    double height = 0.0;
    double vy = 0.0;
    std::uint64_t rng = kRngSeed;
    std::uint64_t ticks = 0;
    std::int64_t dodge_until = 0;
    std::int64_t dodge_cooldown = 0;
    std::optional<bool> click_through;  // last value given to the window, unset at first
    bool placed = false;
    // Where the engine last put the window; keeps the fraction a whole-pixel window drops.
    std::optional<double> last_x;
};

PetMotion initial_motion(std::int64_t now_ms);

// rng ^= rng << 13; rng ^= rng >> 7; rng ^= rng << 17; returns the new rng.
std::uint64_t xorshift64(std::uint64_t& rng);

// The focused text field in physical pixels, written by the focus watcher.
struct FocusedFieldRect {
    bool valid = false;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

class FocusedField {
  public:
    void set(const FocusedFieldRect& r) {
        std::lock_guard lock(mu_);
        rect_ = r;
    }
    FocusedFieldRect get() const {
        std::lock_guard lock(mu_);
        return rect_;
    }

  private:
    mutable std::mutex mu_;
    FocusedFieldRect rect_;
};

// What the free behaviour decided for this tick, in logical pixels.
struct Placement {
    double x = 0;
    double y = 0;
    double width = kFallbackSize;
    double height = kFallbackSize;
    std::string name;    // "idle", "walk", "run", "sleep", "jump", "work", "think"
    std::string facing;  // "left" or "right"
};

struct StepInput {
    std::int64_t now_ms = 0;
    ScreenBounds bounds;
    double width = kFallbackSize;  // logical window size
    double height = kFallbackSize;
    std::optional<double> window_x;  // logical, when it could be read
    bool chat_open = false;
    bool busy = false;
    FocusedFieldRect field;
};

// Steps 4-11 of a tick: placement, behaviour choice, dodge, motion and edges.
Placement step(PetMotion& m, const StepInput& in);

// Whether the window should let clicks through: always with the chat closed, except while
// the cursor (logical; absent when unreadable) is over the pet.
bool wants_click_through(const Placement& p, std::optional<std::pair<double, double>> cursor,
                         bool chat_open);

// Rounds to an integer, clamped to the 32-bit range; not a number gives 0.
std::int64_t round_clamped(double v);

// The `ruvo://tick` payload: petX, petY, cursorX, cursorY, state, facing.
util::Json tick_payload(const Placement& p, std::optional<std::pair<double, double>> cursor);

struct TickDeps {
    platform::WindowShell* shell = nullptr;
    util::EventBus* events = nullptr;
    const FocusedField* field = nullptr;
    bool chat_open = false;
    bool busy = false;
};

// One whole tick at `now_ms`.
void tick(PetMotion& m, const TickDeps& deps, std::int64_t now_ms);

}  // namespace ruvo::pet
