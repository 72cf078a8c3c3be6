#include "platform/pet_scene.hpp"

#include <algorithm>
#include <cmath>

#include "util/json_io.hpp"
#include "util/text.hpp"

namespace ruvo::platform {
namespace {

// Idle must stay first, because animation_named falls back to entry 0. Entries are told apart by
// address, so idle and sleep count as different animations although they share a sheet.
constexpr std::array<PetAnimation, 6> kAnimations{{
    {"idle", PetSheet::Idle, 8, 80, 6, true},
    {"walk", PetSheet::Walk, 12, 80, 12, true},
    {"run", PetSheet::Run, 8, 80, 14, true},
    {"jump", PetSheet::Jump, 3, 80, 8, false},
    {"attack", PetSheet::Attack, 8, 80, 15, false},
    {"sleep", PetSheet::Idle, 8, 80, 3, true},
}};

constexpr std::array<std::string_view, 10> kStates{"idle",   "walk",  "run",  "sleep", "jump",
                                                   "pounce", "think", "work", "happy", "drag"};

// Each curve holds x1, y1, x2, y2 as cubic_bezier takes them.
constexpr std::array<double, 4> kEase{0.25, 0.1, 0.25, 1.0};
// The y1 above 1 makes a tween overshoot its target by about a tenth before it settles.
constexpr std::array<double, 4> kSpring{0.34, 1.56, 0.64, 1.0};
constexpr std::array<double, 4> kEaseInOut{0.42, 0.0, 0.58, 1.0};

const PetAnimation& animation_named(std::string_view name) {
    for (const auto& a : kAnimations)
        if (a.name == name) return a;
    return kAnimations[0];
}

}  // namespace

// The lines file, embedded at build time (the page reads the same file).
extern const unsigned char kIdleLinesJson[];
extern const std::size_t kIdleLinesJson_size;

const std::vector<std::string>& idle_lines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        const std::string text(reinterpret_cast<const char*>(kIdleLinesJson), kIdleLinesJson_size);
        auto parsed = util::parse_json(text);
        if (parsed.is_array()) {
            for (const auto& line : parsed)
                if (line.is_string()) out.push_back(line.get<std::string>());
        }
        return out;
    }();
    return lines;
}

// The returned view points at a literal and not into the argument, so it stays valid after the
// caller's string is gone.
std::string_view normalize_pet_state(std::string_view state) {
    for (auto s : kStates)
        if (s == state) return s;
    return "idle";
}

// States without a row of their own borrow one: happy uses jump, pounce uses attack, and think,
// work and drag use idle.
const PetAnimation& pet_animation_for(std::string_view state) {
    const auto s = normalize_pet_state(state);
    if (s == "walk") return animation_named("walk");
    if (s == "run") return animation_named("run");
    if (s == "jump" || s == "happy") return animation_named("jump");
    if (s == "pounce") return animation_named("attack");
    if (s == "sleep") return animation_named("sleep");
    return animation_named("idle");
}

double cubic_bezier(double x1, double y1, double x2, double y2, double t) {
    t = std::clamp(t, 0.0, 1.0);
    auto bez = [](double u, double a, double b) {
        // The curve's end points are fixed at 0 and 1, so the term for the first vanishes and the
        // last is plain u cubed.
        return 3 * a * u * (1 - u) * (1 - u) + 3 * b * u * u * (1 - u) + u * u * u;
    };
    // x(u) rises monotonically for every curve used here: solve x(u) = t by bisection.
    double lo = 0, hi = 1;
    // Thirty halvings narrow u to about one part in a billion. The ends are therefore approximate,
    // which is why Tween::at returns its end values without calling this.
    for (int i = 0; i < 30; ++i) {
        const double mid = (lo + hi) / 2;
        if (bez(mid, x1, x2) < t)
            lo = mid;
        else
            hi = mid;
    }
    return bez((lo + hi) / 2, y1, y2);
}

std::optional<ZzzLook> zzz_look(double ms) {
    // A negative time means this letter's delay has not passed yet, so there is nothing to draw.
    if (ms < 0) return std::nullopt;
    const double p = std::fmod(ms, static_cast<double>(kZzzLoopMs)) / kZzzLoopMs;
    const auto ease = [](double x) {
        return cubic_bezier(kEaseInOut[0], kEaseInOut[1], kEaseInOut[2], kEaseInOut[3], x);
    };
    const double move = ease(p);
    // Fades in over the first 40% of the loop and out over the rest. Both halves give 1 at p =
    // 0.4, so there is no jump; at p = 0.7 the second gives 1 - ease(0.5) = 0.5.
    const double opacity = p <= 0.4 ? ease(p / 0.4) : 1 - ease((p - 0.4) / 0.6);
    return ZzzLook{opacity, 8 * move, 4 - 20 * move};
}

PetRect pet_box(double window_width, double window_height) {
    return {window_width - kPetRightPad - kPetBoxSize, window_height - kPetBottomPad - kPetBoxSize,
            kPetBoxSize, kPetBoxSize};
}

PetRect sprite_rect(const PetRect& box) {
    const double w = 80 * kSpriteScale;
    const double h = kPetFrameHeight * kSpriteScale;
    // Centred across the box and standing on its bottom edge; a sprite larger than the box sticks
    // out at the sides and top.
    return {box.x + (box.width - w) / 2, box.bottom() - h, w, h};
}

PetRect caption_rect(const PetRect& box, double text_width, double text_height) {
    const double w = std::min(kCaptionMaxWidth, text_width + 2 * kCaptionPadX);
    const double h = text_height + 2 * kCaptionPadY;
    return {box.x + (box.width - w) / 2, box.bottom() + 2, w, h};
}

BubbleGeometry bubble_geometry(const PetRect& box, double window_width, double text_width,
                               double text_height) {
    const double w = std::min(kBubbleMaxWidth, text_width + 2 * kBubblePadX + 2);
    const double h = text_height + 2 * kBubblePadY + 2;
    const double centre = box.x + box.width / 2;
    double x = centre - w / 2;
    // The right limit is applied first and the left one last, so in a window too narrow for both
    // the left gap wins. With a gap of 8, a window of 300, a bubble of 200 and a centre of 250, x
    // goes from 150 to 92.
    x = std::min(x, window_width - kBubbleEdgeGap - w);
    x = std::max(x, kBubbleEdgeGap);
    const double bottom = box.y + kBubbleDip;
    // The pet's centre is returned separately because the clamping may have moved the bubble away
    // from it.
    return {{x, bottom - h, w, h}, centre};
}

void Tween::go(double to, std::int64_t now, std::int64_t duration_ms,
               std::array<double, 4> easing) {
    // Repeating the current target leaves a running fade alone instead of restarting it.
    if (to == to_) return;
    // Has to be read before the fields below are overwritten. A fade reversed at 0.6 then
    // continues from 0.6 without a jump.
    from_ = at(now);
    to_ = to;
    start_ = now;
    duration_ = std::max<std::int64_t>(0, duration_ms);
    easing_ = easing;
}

double Tween::at(std::int64_t now) const {
    // A zero duration means the target applies at once; returning here also keeps the division
    // below from dividing by zero.
    if (duration_ <= 0 || now >= start_ + duration_) return to_;
    if (now <= start_) return from_;
    const double t = static_cast<double>(now - start_) / static_cast<double>(duration_);
    const double e = cubic_bezier(easing_[0], easing_[1], easing_[2], easing_[3], t);
    return from_ + (to_ - from_) * e;
}

PetScene::PetScene(std::int64_t now, Random random) : random_(std::move(random)) {
    // Sets anim_, which advance() and next_change() dereference without a check.
    select_animation(pet_animation_for("idle"));
    schedule_bubble(now);
}

void PetScene::select_animation(const PetAnimation& anim) {
    anim_ = &anim;
    frame_ = 0;
    acc_ = 0;
}

void PetScene::set_state(std::string_view state, std::int64_t now) {
    const auto next = normalize_pet_state(state);
    if (next != state_) {
        state_ = std::string(next);
        // Leaving sleep clears the letters' start time. It is set again by the first advance() in
        // the next sleep.
        if (state_ != "sleep") sleep_since_.reset();
    }
    const auto& anim = pet_animation_for(next);
    // Compared by entry, so a change between states that share one, such as idle to think, keeps
    // the current frame. For the same reason jump to happy does not replay the jump.
    if (&anim != anim_) select_animation(anim);
    if (!can_speak()) hide_bubble(now);
}

void PetScene::set_facing(std::string_view facing) {
    facing_ = std::string(facing);
}

void PetScene::set_action_text(std::string text, std::int64_t now) {
    // Evaluated before the text is moved away. Blank text counts as no caption and fades it out.
    const bool shown = !util::trim(text).empty();
    caption_ = std::move(text);
    caption_alpha_.go(shown ? 1.0 : 0.0, now, reduced_motion_ ? 0 : kCaptionFadeMs, kEase);
}

void PetScene::set_chat_open(bool open, std::int64_t now) {
    chat_open_ = open;
    // Closing the chat does not bring the bubble back; the next scheduled attempt may show one.
    if (open) hide_bubble(now);
}

bool PetScene::can_speak() const {
    return (state_ == "idle" || state_ == "sleep") && !chat_open_;
}

void PetScene::advance(std::int64_t now) {
    // The first call only sets the reference time, so time before it does not count as elapsed.
    if (!started_) {
        last_ts_ = now;
        started_ = true;
    }
    // A clock that steps back counts as no time, and a long pause is capped so that the pet does
    // not race through the missed frames.
    const std::int64_t elapsed = std::clamp<std::int64_t>(now - last_ts_, 0, kPetMaxStepMs);
    last_ts_ = std::max(last_ts_, now);
    const double period = 1000.0 / anim_->fps;
    acc_ += static_cast<double>(elapsed);
    // The remainder is carried over to keep the average rate right. At 8 fps the period is 125 ms:
    // 100 ms stored plus 60 elapsed gives one frame and leaves 35. A row that does not loop stops
    // on its last frame.
    while (acc_ >= period) {
        acc_ -= period;
        if (anim_->loop)
            frame_ = (frame_ + 1) % anim_->frames;
        else if (frame_ < anim_->frames - 1)
            frame_ += 1;
    }
    if (state_ == "sleep" && !sleep_since_) sleep_since_ = now;

    // Expiry is handled before the next attempt, so a new bubble due in the same call is not
    // hidden by the old timer.
    if (bubble_hide_at_ && now >= *bubble_hide_at_) {
        bubble_hide_at_.reset();
        bubble_shown_ = false;
        bubble_alpha_.go(0, now, reduced_motion_ ? kBubbleReducedFadeMs : kBubbleFadeMs, kEase);
        bubble_move_.go(1, now, reduced_motion_ ? 0 : kBubbleMoveMs, kSpring);
    }
    // An attempt that falls while the pet may not speak is dropped, not postponed: a fresh time is
    // drawn either way.
    if (now >= bubble_attempt_at_) {
        if (can_speak()) show_bubble(random_ ? random_() : 0.0, now);
        schedule_bubble(now);
    }
}

std::int64_t PetScene::next_change(std::int64_t now) const {
    // The frame clock: the next whole period, unless a one-shot row has played out.
    std::int64_t due = bubble_attempt_at_;
    if (bubble_hide_at_) due = std::min(due, *bubble_hide_at_);
    const bool holding = !anim_->loop && frame_ >= anim_->frames - 1;
    if (!holding) {
        const double period = 1000.0 / anim_->fps;
        // Rounded up so that the frame is really due on waking. At 14 fps with 30 ms stored, 41.4
        // ms remain and the wait is 42.
        const auto wait = static_cast<std::int64_t>(std::ceil(std::max(0.0, period - acc_)));
        due = std::min(due, now + std::max<std::int64_t>(1, wait));
    }
    if (state_ == "sleep" && !reduced_motion_) {
        const std::int64_t step = 1000 / kZzzFps;
        const std::int64_t since = sleep_since_ ? now - *sleep_since_ : 0;
        // Waits for the next multiple of the step since sleep began, the same grid zzz() rounds
        // to. With a step of 50 and 130 ms slept, that is 20 ms.
        due = std::min(due, now + (step - since % step));
    }
    if (caption_alpha_.moving(now) || bubble_alpha_.moving(now) || bubble_move_.moving(now))
        due = std::min(due, now + kFadeStepMs);
    // A due time already past becomes the next millisecond, so the result is later than `now`.
    return std::max(due, now + 1);
}

void PetScene::schedule_bubble(std::int64_t now) {
    const double r = random_ ? random_() : 0.0;
    // With r from 0 to 1 the delay runs from the minimum to the minimum plus the spread. Without a
    // random source r is 0, giving the shortest delay.
    bubble_attempt_at_ = now + kBubbleMinDelayMs + static_cast<std::int64_t>(r * kBubbleSpreadMs);
}

void PetScene::show_bubble(double r, std::int64_t now) {
    const int n = static_cast<int>(idle_lines().size());
    if (n == 0) return;
    // The clamp matters when r is exactly 1: with 5 lines the floor gives 5, one past the end, and
    // is brought back to 4.
    int i = std::clamp(static_cast<int>(std::floor(r * n)), 0, n - 1);
    // Steps to the next line rather than repeat the last one; with a single line the modulo
    // returns to it.
    if (i == last_line_) i = (i + 1) % n;
    last_line_ = i;
    bubble_text_ = idle_lines()[static_cast<std::size_t>(i)];
    bubble_shown_ = true;
    bubble_alpha_.go(1, now, reduced_motion_ ? kBubbleReducedFadeMs : kBubbleFadeMs, kEase);
    bubble_move_.go(0, now, reduced_motion_ ? 0 : kBubbleMoveMs, kSpring);
    bubble_hide_at_ = now + kBubbleShowMs;
}

void PetScene::hide_bubble(std::int64_t now) {
    // The timer is cleared even when no bubble is up, while the early return leaves a fade-out
    // already under way as it is.
    bubble_hide_at_.reset();
    if (!bubble_shown_) return;
    bubble_shown_ = false;
    bubble_alpha_.go(0, now, reduced_motion_ ? kBubbleReducedFadeMs : kBubbleFadeMs, kEase);
    bubble_move_.go(1, now, reduced_motion_ ? 0 : kBubbleMoveMs, kSpring);
}

// The index `i` must lie within kZzzDelaysMs; it is not checked here.
std::optional<ZzzLook> PetScene::zzz(int i, std::int64_t now) const {
    if (state_ != "sleep") return std::nullopt;
    if (reduced_motion_) return ZzzLook{0.7, 0, 0};
    const std::int64_t step = 1000 / kZzzFps;
    const std::int64_t since = sleep_since_ ? now - *sleep_since_ : 0;
    // Rounding down to a whole step keeps the picture the same between the wake-ups next_change()
    // asks for: with a step of 50, 130 ms counts as 100.
    const std::int64_t frame_ms = (since / step) * step;
    return zzz_look(static_cast<double>(frame_ms - kZzzDelaysMs[static_cast<std::size_t>(i)]));
}

}  // namespace ruvo::platform
