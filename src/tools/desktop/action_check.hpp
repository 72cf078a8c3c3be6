#pragma once
// What a desktop action changed, read back right after it. Each check looks once before the
// action and then watches for a short while after it, stopping at the first change: the
// active window (title, controls, texts, focus, a field's contents) where the accessibility
// tree can tell, and the pixels of a small part of the screen where it cannot. Its verdict is
// one line appended to the tool's result; an action that changed nothing is reported as not
// taken. A check takes at most its budget (130 ms by default), its look before the action
// included, so it costs little next to the action itself; on a screen sent as frames (a shared
// Wayland screen) the pixels are watched until a frame drawn after the action has come, for up
// to `frame_wait`.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/geometry.hpp"
#include "platform/screen_capture.hpp"
#include "tools/tool_registry.hpp"
#include "util/clock.hpp"

namespace ruvo::tools {

struct ActionCheckDeps {
    std::shared_ptr<platform::Accessibility> accessibility;  // null: no tree to read
    std::shared_ptr<platform::ScreenCapture> screen;         // null: no pixels to compare
    std::shared_ptr<util::Clock> clock;                      // null: the wall clock
    // The most a check takes, its look before the action included, and how often it looks
    // for changes after the action.
    std::chrono::milliseconds budget{130};
    std::chrono::milliseconds look_every{15};
    // How long after the action the pixels of a screen sent as frames are watched: the
    // compositor sends a frame only when it redraws, and a busy one sends it late.
    std::chrono::milliseconds frame_wait{2000};
};

// The line a check appends to a result.
struct CheckVerdict {
    std::string line;
    bool did_not_take = false;
};

// The action's result text with the verdict's line under it.
ToolOutput with_verdict(std::string text, const CheckVerdict& verdict);

// A part of the screen as it looked, in desktop pixels.
struct ScreenPatch {
    platform::UiRect area;
    std::vector<std::uint8_t> rgb;  // 3 bytes per pixel, rows top to bottom
};

// The part of the first monitor's picture inside `area` (clipped to the monitor).
util::Result<ScreenPatch> grab_patch(platform::ScreenCapture& screen, const platform::UiRect& area);

// `area` grown by `margin` on every side, no larger than max_w x max_h around its centre.
platform::UiRect around(const platform::UiRect& area, int margin, int max_w, int max_h);
platform::UiRect around(platform::PhysicalPoint at, int half_side);

// The element of `window` a listed control stands for: its role word and centre (desktop
// pixels) match, and its label too where one with the same label exists.
const platform::UiElement* find_control(const platform::UiWindow& window,
                                        platform::PhysicalPoint centre, const std::string& role,
                                        const std::string& label);

// The changes between two looks at the active window, as short phrases ("it is now checked",
// "focus moved to [TextBox] 'Name'"); empty when nothing differs. `before_control` and
// `after_control` are the acted-on control in each look, when known.
std::vector<std::string> window_changes(const platform::UiWindow& before,
                                        const platform::UiElement* before_control,
                                        const platform::UiWindow& after,
                                        const platform::UiElement* after_control);

// A click on a listed control (click_ui): look before, act, then check.
class ControlClickCheck {
  public:
    ControlClickCheck(const ActionCheckDeps& deps, platform::PhysicalPoint centre, std::string role,
                      std::string label);
    CheckVerdict after(std::stop_token stop);

  private:
    const ActionCheckDeps& deps_;
    util::Clock& clock_;
    platform::PhysicalPoint centre_;
    std::string role_;
    std::string label_;
    util::Result<platform::UiWindow> window_;
    std::optional<platform::UiElement> control_;
    std::optional<ScreenPatch> patch_;
    std::optional<platform::UiRect> face_;  // the control itself, left out of the pixels
    std::optional<std::uint64_t> frames_;   // the screen's frames come by the look before
    util::TimePoint started_;
};

// Typing (type_into_ui, type_text): what the focused field holds before and after; where no
// field can be read, the pixels around it (or around `fallback`) are compared.
class TypingCheck {
  public:
    TypingCheck(const ActionCheckDeps& deps, std::optional<platform::PhysicalPoint> fallback);
    CheckVerdict after(const std::string& typed, std::stop_token stop);

  private:
    std::optional<platform::UiElement> focused_field();

    const ActionCheckDeps& deps_;
    util::Clock& clock_;
    std::optional<platform::UiElement> field_;
    std::optional<ScreenPatch> patch_;
    std::optional<std::uint64_t> frames_;
    std::string patch_error_;
    util::TimePoint started_;
};

// A coordinate click or a key press: the pixels of a small area compared before and after
// (around the pointer for a click; around the focused control, else the whole first monitor,
// for keys), and for keys also where the focus is and what it holds.
class AreaCheck {
  public:
    enum class Kind { Click, Keys };
    AreaCheck(const ActionCheckDeps& deps, Kind kind, std::optional<platform::PhysicalPoint> at);
    CheckVerdict after(std::stop_token stop);

  private:
    const ActionCheckDeps& deps_;
    util::Clock& clock_;
    Kind kind_;
    std::optional<platform::UiElement> focused_;
    std::optional<ScreenPatch> patch_;
    std::optional<std::uint64_t> frames_;
    std::string patch_error_;
    util::TimePoint started_;
};

}  // namespace ruvo::tools
