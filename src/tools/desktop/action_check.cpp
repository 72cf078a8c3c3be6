#include "tools/desktop/action_check.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "tools/desktop/ui_tools.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

using platform::PhysicalPoint;
using platform::UiElement;
using platform::UiRect;
using platform::UiRole;
using platform::UiWindow;

constexpr int kSameSpot = 3;  // pixels a control's centre may move and still be the same one
constexpr std::size_t kShownChars = 80;
constexpr std::size_t kMaxChanges = 3;
constexpr int kTreeDepth = 25;
// The longest a check waits for typed text still arriving in a field.
constexpr std::chrono::milliseconds kTypingCap{2000};

// The whole desktop: clipped to the first monitor, it is the monitor.
constexpr UiRect kEverywhere{INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2};

util::Clock& clock_of(const ActionCheckDeps& d) {
    return d.clock ? *d.clock : *util::system_clock();
}

PhysicalPoint centre_of(const UiRect& r) {
    return {static_cast<int>((std::int64_t{r.left} + r.right) / 2),
            static_cast<int>((std::int64_t{r.top} + r.bottom) / 2)};
}

bool near(PhysicalPoint a, PhysicalPoint b) {
    return std::abs(a.x - b.x) <= kSameSpot && std::abs(a.y - b.y) <= kSameSpot;
}

std::string label_of(const UiElement& e) {
    return util::take_chars(util::trim(e.name), kShownChars);
}

// The same element in two looks: same kind at the same spot, and the same name where the
// spot cannot tell.
bool same_element(const UiElement& a, const UiElement& b) {
    if (a.role != b.role) return false;
    if (a.rect && b.rect) return near(centre_of(*a.rect), centre_of(*b.rect));
    return a.name == b.name;
}

std::string single_quoted(const std::string& text) {
    std::string one_line = text;
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    const std::string cut = util::take_chars(one_line, kShownChars);
    return "'" + cut + (cut.size() < one_line.size() ? "…'" : "'");
}

std::string named(const UiElement& e) {
    return "[" + role_word(e.role) + "] " + single_quoted(label_of(e));
}

// What a field holds as the model reads it: a long text by its end, where typing lands.
std::string holds(const UiElement& field) {
    const std::string& value = *field.value;
    const std::size_t chars = util::char_count(value);
    if (field.secret) return std::to_string(chars) + " characters (hidden)";
    if (chars <= kShownChars) return single_quoted(value);
    std::size_t at = value.size();
    for (std::size_t n = 0; n < kShownChars && at > 0; ++n) {
        do {
            --at;
        } while (at > 0 && (static_cast<unsigned char>(value[at]) & 0xC0) == 0x80);
    }
    std::string tail = value.substr(at);
    std::replace(tail.begin(), tail.end(), '\n', ' ');
    return "'…" + tail + "'";
}

const UiElement* focused_in(const UiWindow& w) {
    for (const auto& e : w.elements) {
        if (e.states.focused) return &e;
    }
    return nullptr;
}

bool is_shown_text(const UiElement& e) {
    return (e.role == UiRole::Text || e.role == UiRole::Document) && !e.offscreen &&
           !util::trim(e.name).empty();
}

// What changed on one control between two looks.
void state_changes(const UiElement& a, const UiElement& b, std::vector<std::string>& out) {
    auto flip = [&](bool was, bool is, const char* on, const char* off) {
        if (was != is) out.push_back(is ? on : off);
    };
    flip(a.enabled, b.enabled, "it is now enabled", "it is now disabled");
    flip(a.states.checked, b.states.checked, "it is now checked", "it is now unchecked");
    flip(a.states.pressed, b.states.pressed, "it is now pressed", "it is no longer pressed");
    flip(a.states.selected, b.states.selected, "it is now selected", "it is no longer selected");
    flip(a.states.expanded, b.states.expanded, "it is now expanded", "it is now collapsed");
    if (label_of(a) != label_of(b) && !label_of(b).empty())
        out.push_back("it now reads " + single_quoted(label_of(b)));
    if (b.value && a.value != b.value) out.push_back("it now holds " + holds(b));
}

bool differs(const ScreenPatch& a, const ScreenPatch& b) {
    return a.area.left != b.area.left || a.area.top != b.area.top || a.area.right != b.area.right ||
           a.area.bottom != b.area.bottom || a.rgb != b.rgb;
}

// The patch with the pixels inside `hole` blanked, so that they never differ.
ScreenPatch without(ScreenPatch patch, const std::optional<UiRect>& hole) {
    if (!hole) return patch;
    const int w = patch.area.right - patch.area.left;
    for (int y = std::max(hole->top, patch.area.top); y < std::min(hole->bottom, patch.area.bottom);
         ++y) {
        for (int x = std::max(hole->left, patch.area.left);
             x < std::min(hole->right, patch.area.right); ++x) {
            const std::size_t at =
                (static_cast<std::size_t>(y - patch.area.top) * w + (x - patch.area.left)) * 3;
            if (at + 3 > patch.rgb.size()) continue;
            patch.rgb[at] = patch.rgb[at + 1] = patch.rgb[at + 2] = 0;
        }
    }
    return patch;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size() && i < kMaxChanges; ++i) {
        if (i > 0) out += "; ";
        out += parts[i];
    }
    return out;
}

std::string seconds(std::chrono::milliseconds window) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(window.count()) / 1000.0);
    return text;
}

// What a watch found, and how long it watched for a change.
struct Watched {
    std::vector<std::string> changes;
    std::chrono::milliseconds window;
};

// Looks until `look` reports a change or the check's time is up: counted from the check's
// start (its look before the action included), and with no look begun that would end past it.
// `look(fresh)` is told whether the screen may differ from what it was at the last look.
//
// On a screen sent as frames (`frames`: how many had come at the look before the action), the
// action shows only in a frame the compositor drew after it, and a busy compositor sends that
// one late: the watch goes on until `frame_wait` after the action, waking for each new frame,
// and reads the screen only when one has come, since the picture cannot differ without one.
template <typename Look>
Watched watch(const ActionCheckDeps& d, util::Clock& clock, std::stop_token stop,
              util::TimePoint started, std::optional<std::uint64_t> frames, Look look) {
    if (!frames || !d.screen) {
        const auto end = started + d.budget;
        for (;;) {
            const auto t0 = clock.now();
            auto changes = look(true);
            const auto now = clock.now();
            const auto one_look = now - t0;
            if (!changes.empty() || now + one_look >= end) return {changes, d.budget};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - now - one_look);
            if (!clock.sleep_for(std::min(d.look_every, left), stop)) return {changes, d.budget};
        }
    }
    const auto end = std::max(started + d.budget, clock.now() + d.frame_wait);
    std::uint64_t seen = *frames;
    for (;;) {
        // A stream that closed meanwhile leaves a screen read as it is.
        const auto now_seen = d.screen->frames_seen();
        const bool fresh = !now_seen || *now_seen > seen;
        if (now_seen) seen = *now_seen;
        auto changes = look(fresh);
        const auto now = clock.now();
        if (!changes.empty() || now >= end || stop.stop_requested()) return {changes, d.frame_wait};
        const auto slice = std::min(
            d.look_every, std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
        if (now_seen) {
            // Ends early when a frame comes; the controls are looked at between frames too.
            (void)d.screen->wait_for_frame_after(seen, slice);
        } else if (!clock.sleep_for(slice, stop)) {
            return {changes, d.frame_wait};
        }
    }
}

}  // namespace

ToolOutput with_verdict(std::string text, const CheckVerdict& verdict) {
    ToolOutput out(std::move(text) + "\n" + verdict.line);
    out.did_not_take = verdict.did_not_take;
    return out;
}

util::Result<ScreenPatch> grab_patch(platform::ScreenCapture& screen, const UiRect& area) {
    auto monitors = screen.monitors();
    if (!monitors) return monitors.error();
    if (monitors->empty()) return util::Error("no monitor found");
    const auto& m = monitors->front();
    const UiRect clipped{std::max(area.left, m.position.x), std::max(area.top, m.position.y),
                         std::min(area.right, m.position.x + m.size.width),
                         std::min(area.bottom, m.position.y + m.size.height)};
    if (clipped.right <= clipped.left || clipped.bottom <= clipped.top)
        return util::Error("the area is not on the first monitor");
    // Only the part is read: quicker than the whole monitor, and where this program's own
    // window is elsewhere it need not be left out of the picture.
    platform::MonitorInfo part = m;
    part.position = {clipped.left, clipped.top};
    part.size = {clipped.right - clipped.left, clipped.bottom - clipped.top};
    auto image = screen.capture(part);
    if (!image) return image.error();
    if (image->width != part.size.width || image->height != part.size.height)
        return util::Error("the screen changed size while it was read");
    ScreenPatch patch{clipped, {}};
    patch.rgb.reserve(static_cast<std::size_t>(part.size.width) * part.size.height * 3);
    for (std::size_t i = 0; i + 3 < image->pixels.size(); i += 4)
        patch.rgb.insert(patch.rgb.end(), image->pixels.begin() + static_cast<long>(i),
                         image->pixels.begin() + static_cast<long>(i) + 3);
    return patch;
}

UiRect around(const UiRect& area, int margin, int max_w, int max_h) {
    const PhysicalPoint c = centre_of(area);
    const int half_w = std::min((area.right - area.left) / 2 + margin, max_w / 2);
    const int half_h = std::min((area.bottom - area.top) / 2 + margin, max_h / 2);
    return {c.x - half_w, c.y - half_h, c.x + half_w + 1, c.y + half_h + 1};
}

UiRect around(PhysicalPoint at, int half_side) {
    return {at.x - half_side, at.y - half_side, at.x + half_side + 1, at.y + half_side + 1};
}

const UiElement* find_control(const UiWindow& window, PhysicalPoint centre, const std::string& role,
                              const std::string& label) {
    const UiElement* spot = nullptr;
    for (const auto& e : window.elements) {
        if (!e.rect || role_word(e.role) != role || !near(centre_of(*e.rect), centre)) continue;
        if (label_of(e) == label) return &e;
        if (spot == nullptr) spot = &e;
    }
    return spot;
}

std::vector<std::string> window_changes(const UiWindow& before, const UiElement* before_control,
                                        const UiWindow& after, const UiElement* after_control) {
    std::vector<std::string> out;
    // Another window in front says it all; comparing its insides with the old one's would not.
    if (util::trim(before.title) != util::trim(after.title)) {
        out.push_back("a window or dialog came to the front: " +
                      single_quoted(std::string(util::trim(after.title))));
        return out;
    }
    if (before_control != nullptr && after_control == nullptr) {
        out.push_back("the control is gone from the window");
    } else if (before_control != nullptr) {
        state_changes(*before_control, *after_control, out);
    }

    const UiElement* focus_before = focused_in(before);
    const UiElement* focus_after = focused_in(after);
    if (focus_after != nullptr &&
        (focus_before == nullptr || !same_element(*focus_before, *focus_after))) {
        out.push_back(after_control != nullptr && same_element(*focus_after, *after_control)
                          ? "the control has the focus now"
                          : "focus moved to " + named(*focus_after));
    }

    std::vector<std::string> texts_before;
    for (const auto& e : before.elements) {
        if (is_shown_text(e)) texts_before.push_back(label_of(e));
    }
    std::vector<std::string> fresh;
    for (const auto& e : after.elements) {
        if (!is_shown_text(e)) continue;
        const std::string t = label_of(e);
        if (std::find(texts_before.begin(), texts_before.end(), t) == texts_before.end() &&
            std::find(fresh.begin(), fresh.end(), t) == fresh.end())
            fresh.push_back(t);
    }
    if (!fresh.empty()) {
        out.push_back(
            "new text in the window: " + single_quoted(fresh.front()) +
            (fresh.size() > 1 ? " and " + std::to_string(fresh.size() - 1) + " more" : ""));
    }

    // Fields other than the control: their contents (a calculator's display).
    for (const auto& a : after.elements) {
        if (!a.value || (after_control != nullptr && &a == after_control)) continue;
        const auto b = std::find_if(before.elements.begin(), before.elements.end(),
                                    [&](const UiElement& e) { return same_element(e, a); });
        if (b != before.elements.end() && b->value != a.value) {
            out.push_back(named(a) + " now holds " + holds(a));
            break;
        }
    }

    if (out.empty() && before.elements.size() != after.elements.size())
        out.push_back("the window's controls changed");
    return out;
}

ControlClickCheck::ControlClickCheck(const ActionCheckDeps& deps, PhysicalPoint centre,
                                     std::string role, std::string label)
    : deps_(deps),
      clock_(clock_of(deps)),
      centre_(centre),
      role_(std::move(role)),
      label_(std::move(label)),
      window_(util::Error("no accessibility tree to read")),
      started_(clock_.now()) {
    if (deps_.accessibility) window_ = deps_.accessibility->foreground_window(kTreeDepth);
    if (window_) {
        if (const auto* c = find_control(*window_, centre_, role_, label_)) control_ = *c;
    }
    if (deps_.screen) {
        // Where the tree knows the control, the pixels say what happened beside it (a panel
        // opening, a mark on a canvas); its own face is left out, since the pointer resting on
        // it lights it up whether or not the click does anything.
        const bool known = control_ && control_->rect;
        if (known) face_ = around(*control_->rect, 3, INT_MAX / 2, INT_MAX / 2);
        const UiRect area = known ? around(*control_->rect, 48, 640, 320) : around(centre_, 48);
        if (auto p = grab_patch(*deps_.screen, area)) {
            patch_ = without(std::move(*p), face_);
            // A disabled control's pixels are not compared: no frame is waited for.
            if (!control_ || control_->enabled) frames_ = deps_.screen->frames_seen();
        }
    }
}

CheckVerdict ControlClickCheck::after(std::stop_token stop) {
    if (!window_ && !patch_) {
        return {
            "After the click: its effect could not be checked (" + window_.error().message + ").",
            false};
    }
    const Watched watched = watch(deps_, clock_, stop, started_, frames_, [&](bool fresh) {
        std::vector<std::string> found;
        if (window_) {
            auto now = deps_.accessibility->foreground_window(kTreeDepth);
            if (!now) {
                found.push_back("the window " +
                                single_quoted(std::string(util::trim(window_->title))) +
                                " closed or left the front");
            } else {
                const UiElement* before = control_ ? &*control_ : nullptr;
                found = window_changes(*window_, before, *now,
                                       find_control(*now, centre_, role_, label_));
            }
        }
        // A disabled control takes no clicks: what moves around it (a fading highlight) is
        // not the click's doing.
        const bool disabled = control_ && !control_->enabled;
        if (found.empty() && !disabled && patch_ && deps_.screen && fresh) {
            auto now = grab_patch(*deps_.screen, patch_->area);
            if (now && differs(*patch_, without(std::move(*now), face_)))
                found.push_back("the screen around it changed");
        }
        return found;
    });
    if (!watched.changes.empty())
        return {"After the click: " + joined(watched.changes) + ".", false};
    if (control_ && !control_->enabled) {
        return {
            "After the click: nothing changed; the control is disabled (greyed out), so the "
            "click did not take.",
            true};
    }
    return {"After the click: no visible change within " + seconds(watched.window) +
                "; the click did not seem to take (read_ui to look again before repeating it).",
            true};
}

TypingCheck::TypingCheck(const ActionCheckDeps& deps, std::optional<PhysicalPoint> fallback)
    : deps_(deps), clock_(clock_of(deps)), started_(clock_.now()) {
    std::optional<UiElement> focused = focused_field();
    if (focused && focused->value) field_ = focused;
    if (!field_ && deps_.screen) {
        const UiRect area = focused && focused->rect ? around(*focused->rect, 6, 800, 240)
                            : fallback               ? around(*fallback, 48)
                                                     : kEverywhere;
        auto p = grab_patch(*deps_.screen, area);
        if (p) {
            patch_ = std::move(*p);
            frames_ = deps_.screen->frames_seen();
        } else {
            patch_error_ = p.error().message;
        }
    }
}

std::optional<UiElement> TypingCheck::focused_field() {
    if (!deps_.accessibility) return std::nullopt;
    auto f = deps_.accessibility->focused_element();
    if (!f || !f->has_value()) return std::nullopt;
    return **f;
}

CheckVerdict TypingCheck::after(const std::string& typed, std::stop_token stop) {
    if (field_) {
        // A line break ends a one-line field's input rather than landing in it.
        std::string expected = typed;
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r'))
            expected.pop_back();
        auto arrived = [&](const UiElement& f) {
            return f.secret || f.value->find(expected) != std::string::npos;
        };
        // Keystrokes reach the field one by one: while its contents keep growing the watch goes
        // on, up to a cap, and it ends as soon as the whole text is there.
        std::optional<UiElement> now;
        bool moved = false;
        std::optional<std::string> last = field_->value;
        auto end = started_ + deps_.budget;
        const auto cap = clock_.now() + kTypingCap;
        for (;;) {
            now = focused_field();
            moved = now && !same_element(*field_, *now);
            if (moved) break;
            if (now && now->value && now->value != field_->value) {
                if (arrived(*now)) break;
                if (now->value != last) {
                    last = now->value;
                    end = clock_.now() + deps_.budget;
                }
            }
            if (clock_.now() >= std::min(end, cap)) break;
            if (!clock_.sleep_for(deps_.look_every, stop)) break;
        }
        if (moved) {
            return {"After typing: the focus moved to " + named(*now) +
                        (now->value ? ", which holds " + holds(*now) : std::string()) + ".",
                    false};
        }
        if (!now || !now->value || now->value == field_->value) {
            // Typing over a selection of the same text changes nothing, yet the field shows
            // what was asked for.
            if (!expected.empty() && arrived(*field_)) {
                return {"After typing: the field holds " + holds(*field_) +
                            ", the same as before typing.",
                        false};
            }
            return {"After typing: the text did not arrive (the field still holds " +
                        holds(*field_) + ").",
                    true};
        }
        return {"After typing: the field now holds " + holds(*now) +
                    (arrived(*now) ? "." : ", not the text as typed."),
                false};
    }
    if (patch_ && deps_.screen) {
        const Watched watched = watch(deps_, clock_, stop, started_, frames_, [&](bool fresh) {
            if (!fresh) return std::vector<std::string>{};
            auto now = grab_patch(*deps_.screen, patch_->area);
            return now && differs(*patch_, *now) ? std::vector<std::string>{"x"}
                                                 : std::vector<std::string>{};
        });
        if (!watched.changes.empty())
            return {
                "After typing: the screen around the field changed (its text could not be "
                "read).",
                false};
        return {"After typing: nothing changed on screen around the field within " +
                    seconds(watched.window) + "; the text did not arrive.",
                true};
    }
    return {"After typing: its effect could not be checked (" +
                (patch_error_.empty() ? std::string("no field or screen to read") : patch_error_) +
                ").",
            false};
}

AreaCheck::AreaCheck(const ActionCheckDeps& deps, Kind kind, std::optional<PhysicalPoint> at)
    : deps_(deps), clock_(clock_of(deps)), kind_(kind), started_(clock_.now()) {
    if (kind_ == Kind::Keys && deps_.accessibility) {
        auto f = deps_.accessibility->focused_element();
        if (f && f->has_value()) focused_ = **f;
    }
    if (!deps_.screen) {
        patch_error_ = "no screen to compare";
        return;
    }
    UiRect area = kEverywhere;
    if (kind_ == Kind::Click && at) area = around(*at, 48);
    if (kind_ == Kind::Keys && focused_ && focused_->rect)
        area = around(*focused_->rect, 8, 800, 400);
    auto p = grab_patch(*deps_.screen, area);
    if (p) {
        patch_ = std::move(*p);
        frames_ = deps_.screen->frames_seen();
    } else {
        patch_error_ = p.error().message;
    }
}

CheckVerdict AreaCheck::after(std::stop_token stop) {
    const std::string lead = kind_ == Kind::Click ? "After the click: " : "After the keys: ";
    if (!patch_ && !focused_)
        return {lead + "its effect could not be checked (" + patch_error_ + ").", false};
    const Watched watched = watch(deps_, clock_, stop, started_, frames_, [&](bool fresh) {
        std::vector<std::string> found;
        if (focused_) {
            auto f = deps_.accessibility->focused_element();
            if (f && f->has_value()) {
                const UiElement& now = **f;
                if (!same_element(*focused_, now)) {
                    found.push_back("focus moved to " + named(now));
                } else {
                    state_changes(*focused_, now, found);
                }
            } else if (f) {
                found.push_back("the focused control " + named(*focused_) + " is gone");
            }
        }
        if (found.empty() && patch_ && fresh) {
            auto now = grab_patch(*deps_.screen, patch_->area);
            if (now && differs(*patch_, *now)) {
                found.push_back(kind_ == Kind::Click ? "the screen around the point changed"
                                : focused_ ? "the screen around the focused control changed"
                                           : "the screen changed");
            }
        }
        return found;
    });
    if (!watched.changes.empty()) return {lead + joined(watched.changes) + ".", false};
    if (kind_ == Kind::Click) {
        return {lead + "no visible change around the point within " + seconds(watched.window) +
                    "; the click did not seem to take.",
                true};
    }
    // Keys often act unseen (a copy, a shortcut handled elsewhere): not a failure.
    return {lead + "no visible change within " + seconds(watched.window) + ".", false};
}

}  // namespace ruvo::tools
