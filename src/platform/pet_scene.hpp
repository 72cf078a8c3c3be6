#pragma once
// What the cat looks like from moment to moment, for a window that draws it itself: the
// animation row chosen by state, the frame clock, facing, the sleep "zzz", the action caption
// and the idle speech bubble with its timers and fades. Pure state over a millisecond clock,
// so the drawing back end only asks "what now" and "when does it change next".
//
// The same look as the page's own pet view: the same rows, rates, lines, timings and
// geometry, so both look alike side by side.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::platform {

enum class PetSheet : int { Idle = 0, Walk, Run, Jump, Attack };
inline constexpr int kPetSheetCount = 5;

struct PetAnimation {
    std::string_view name;
    PetSheet sheet;
    int frames;
    int frame_width;
    int fps;
    bool loop;
};

inline constexpr int kPetFrameHeight = 64;
inline constexpr std::int64_t kPetMaxStepMs = 200;
inline constexpr std::int64_t kBubbleMinDelayMs = 16000;
inline constexpr std::int64_t kBubbleSpreadMs = 16000;
inline constexpr std::int64_t kBubbleShowMs = 7000;
inline constexpr std::int64_t kBubbleFadeMs = 280;
inline constexpr std::int64_t kBubbleMoveMs = 340;
inline constexpr std::int64_t kBubbleReducedFadeMs = 150;
inline constexpr std::int64_t kCaptionFadeMs = 200;
inline constexpr std::int64_t kZzzLoopMs = 3000;
inline constexpr int kZzzFps = 10;
inline constexpr std::array<std::int64_t, 3> kZzzDelaysMs{0, 550, 1100};
// While a fade runs, the look changes every display refresh.
inline constexpr std::int64_t kFadeStepMs = 16;

// The idle lines in order (the index matters for the no-repeat rule).
const std::vector<std::string>& idle_lines();

// One of the accepted state names, else "idle".
std::string_view normalize_pet_state(std::string_view state);
// The animation row a state plays.
const PetAnimation& pet_animation_for(std::string_view state);

// CSS cubic-bezier timing function (x1, y1, x2, y2) at progress t in [0, 1].
double cubic_bezier(double x1, double y1, double x2, double y2, double t);

// One "z" of the sleep overlay `ms` after its own start; nothing before it starts.
struct ZzzLook {
    double opacity;
    double x;
    double y;
};
std::optional<ZzzLook> zzz_look(double ms);

// ---------------------------------------------------------------- geometry (logical pixels)

struct PetRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    // Wholly inside a width x height window.
    bool inside(double window_width, double window_height) const {
        return x >= 0 && y >= 0 && right() <= window_width && bottom() <= window_height;
    }
};

inline constexpr double kPetBoxSize = 140;
inline constexpr double kPetRightPad = 8;
// Room under the cat's box for the action caption, which must not leave the window.
inline constexpr double kPetBottomPad = 24;
// The part of the window the cat needs below the chat page while the chat is open.
inline constexpr double kPetAreaHeight = kPetBoxSize + kPetBottomPad;
inline constexpr double kSpriteScale = 2;
inline constexpr double kCaptionMaxWidth = 150;
inline constexpr double kCaptionFontPx = 11;
inline constexpr double kCaptionPadX = 8;
inline constexpr double kCaptionPadY = 2;
inline constexpr double kBubbleMaxWidth = 168;
inline constexpr double kBubbleFontPx = 11.5;
inline constexpr double kBubblePadX = 11;
inline constexpr double kBubblePadY = 7;
inline constexpr double kLineHeight = 1.35;
// The bubble's lower edge sits this far into the box, over the empty space above the idle
// cat's ears, so that a two- or three-line bubble stays inside the 210 px window.
inline constexpr double kBubbleDip = 24;
inline constexpr double kBubbleEdgeGap = 4;  // from the window's sides

// The cat's 140 x 140 box at the bottom right of a window.
PetRect pet_box(double window_width, double window_height);
// The 2x sprite frame, bottom-centred in the box (wider than the box).
PetRect sprite_rect(const PetRect& box);
// The caption under the box for text of the given laid-out size.
PetRect caption_rect(const PetRect& box, double text_width, double text_height);
// The bubble above the cat: centred on it, moved sideways only as far as the window needs.
struct BubbleGeometry {
    PetRect rect;
    double tail_x;  // points at the cat's middle
};
BubbleGeometry bubble_geometry(const PetRect& box, double window_width, double text_width,
                               double text_height);
// The widest text line the bubble and the caption take before wrapping / cutting.
inline constexpr double kBubbleTextMax = kBubbleMaxWidth - 2 * kBubblePadX - 2;
inline constexpr double kCaptionTextMax = kCaptionMaxWidth - 2 * kCaptionPadX;

// ---------------------------------------------------------------- the scene

// A value moving to a target over a time with an easing; CSS-transition-like: a new target
// starts from wherever the value is now.
class Tween {
  public:
    explicit Tween(double value = 0) : from_(value), to_(value) {}
    void go(double to, std::int64_t now, std::int64_t duration_ms,
            std::array<double, 4> easing = {0.25, 0.1, 0.25, 1.0});
    double at(std::int64_t now) const;
    bool moving(std::int64_t now) const { return now < start_ + duration_; }
    double target() const { return to_; }

  private:
    double from_;
    double to_;
    std::int64_t start_ = 0;
    std::int64_t duration_ = 0;
    std::array<double, 4> easing_{0.25, 0.1, 0.25, 1.0};
};

class PetScene {
  public:
    using Random = std::function<double()>;  // uniform in [0, 1)

    // Idle, facing right; the first bubble attempt is scheduled from `now`.
    PetScene(std::int64_t now, Random random);

    void set_state(std::string_view state, std::int64_t now);
    void set_facing(std::string_view facing);
    void set_action_text(std::string text, std::int64_t now);
    void set_chat_open(bool open, std::int64_t now);
    void set_reduced_motion(bool reduced) { reduced_motion_ = reduced; }

    bool can_speak() const;

    // Runs the frame clock (at most kPetMaxStepMs per call) and the bubble timers up to `now`.
    void advance(std::int64_t now);
    // When the look changes next (a frame, a zzz step, a fade step or a bubble timer).
    std::int64_t next_change(std::int64_t now) const;

    // A bubble with line floor(r * 25), the next one when that repeats the last.
    void show_bubble(double r, std::int64_t now);
    void hide_bubble(std::int64_t now);

    // The look.
    const std::string& state() const { return state_; }
    const std::string& facing() const { return facing_; }
    bool mirrored() const { return facing_ != "left"; }
    const PetAnimation& animation() const { return *anim_; }
    int frame() const { return frame_; }
    bool sleeping() const { return state_ == "sleep"; }
    // Letter i of the sleep overlay; nothing while it is hidden.
    std::optional<ZzzLook> zzz(int i, std::int64_t now) const;
    const std::string& caption() const { return caption_; }
    double caption_opacity(std::int64_t now) const { return caption_alpha_.at(now); }
    const std::string& bubble_text() const { return bubble_text_; }
    bool bubble_shown() const { return bubble_shown_; }
    double bubble_opacity(std::int64_t now) const { return bubble_alpha_.at(now); }
    double bubble_offset_y(std::int64_t now) const { return bubble_move_.at(now) * 8; }
    double bubble_scale(std::int64_t now) const { return 1 - bubble_move_.at(now) * 0.1; }
    int last_line_index() const { return last_line_; }

  private:
    void select_animation(const PetAnimation& anim);
    void schedule_bubble(std::int64_t now);

    Random random_;
    std::string state_ = "idle";
    std::string facing_ = "right";
    const PetAnimation* anim_ = nullptr;
    int frame_ = 0;
    double acc_ = 0;
    std::int64_t last_ts_ = 0;
    bool started_ = false;
    std::optional<std::int64_t> sleep_since_;
    bool chat_open_ = false;
    bool reduced_motion_ = false;
    std::string caption_;
    Tween caption_alpha_;
    std::string bubble_text_;
    bool bubble_shown_ = false;
    Tween bubble_alpha_;
    Tween bubble_move_{1};  // 1: hidden (8 px low, 0.9), 0: shown
    std::int64_t bubble_attempt_at_ = 0;
    std::optional<std::int64_t> bubble_hide_at_;
    int last_line_ = -1;
};

}  // namespace ruvo::platform
