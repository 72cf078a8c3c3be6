#include "tools/desktop/ui_tools.hpp"

#include <algorithm>

#include "tools/args.hpp"
#include "tools/desktop/action_check.hpp"
#include "tools/desktop/screen_space.hpp"
#include "tools/host_words.hpp"
#include "tools/phrasing.hpp"
#include "tools/schema.hpp"
#include "util/enum_words.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

using platform::UiElement;
using platform::UiRole;

constexpr std::size_t kTitleChars = 100;
constexpr std::size_t kLabelChars = 80;
constexpr std::size_t kTextChars = 120;
constexpr std::size_t kTypedPreviewChars = 40;
constexpr std::chrono::milliseconds kFocusPause{120};

// The roles accepted here are the ones kRoleWords has words for; a role added only here would be
// listed as "Control".
bool is_interactive_role(UiRole role) {
    switch (role) {
        case UiRole::Button:
        case UiRole::CheckBox:
        case UiRole::ComboBox:
        case UiRole::Edit:
        case UiRole::Hyperlink:
        case UiRole::ListItem:
        case UiRole::MenuItem:
        case UiRole::RadioButton:
        case UiRole::TabItem:
        case UiRole::SplitButton:
        case UiRole::SpinButton:
        case UiRole::Slider:
        case UiRole::TreeItem:
        case UiRole::TableCell:
            return true;
        default:
            return false;
    }
}

// Offscreen controls are left out because acting on one means clicking its position on the screen,
// and disabled ones because they would not respond.
bool is_interactive(const UiElement& e) {
    return is_interactive_role(e.role) && e.enabled && !e.offscreen;
}

// The name is the only content shown for a text, so a blank one is dropped. Unlike controls, texts
// need not be enabled.
bool is_text(const UiElement& e) {
    return (e.role == UiRole::Text || e.role == UiRole::Document) && !e.offscreen &&
           !util::trim(e.name).empty();
}

// The pointers refer into window.elements, so the window must stay alive and unchanged until
// build_scan has finished with them.
std::vector<const UiElement*> collect(const platform::UiWindow& window, int max_depth) {
    std::vector<const UiElement*> found;
    for (const auto& e : window.elements) {
        if (e.depth > max_depth) continue;
        if (is_interactive(e) || is_text(e)) found.push_back(&e);
    }
    return found;
}

ScreenScan build_scan(const platform::UiWindow& window, const std::vector<const UiElement*>& found,
                      const UiScanLimits& limits) {
    ScreenScan scan;
    scan.title = util::take_chars(util::trim(window.title), kTitleChars);
    if (scan.title.empty()) scan.title = "(untitled)";
    for (const UiElement* e : found) {
        if (!e->rect) continue;
        const auto& r = *e->rect;
        if (r.right < r.left || r.bottom < r.top) continue;
        if (is_interactive(*e)) {
            if (scan.controls.size() >= limits.max_controls) continue;
            UiControl c;
            c.role = role_word(e->role);
            c.label = util::take_chars(util::trim(e->name), kLabelChars);
            // Summed in 64 bits so that large coordinates cannot overflow.
            c.x = static_cast<std::int32_t>((std::int64_t{r.left} + r.right) / 2);
            c.y = static_cast<std::int32_t>((std::int64_t{r.top} + r.bottom) / 2);
            c.on_screen = window.screen_coordinates;
            c.handle = e->handle;
            scan.controls.push_back(std::move(c));
        } else {
            if (scan.texts.size() >= limits.max_texts) continue;
            std::string text = util::take_chars(util::trim(e->name), kTextChars);
            if (text.empty()) continue;
            if (std::find(scan.texts.begin(), scan.texts.end(), text) != scan.texts.end()) continue;
            scan.texts.push_back(std::move(text));
        }
    }
    return scan;
}

std::string no_control_text(std::int64_t index, std::size_t length) {
    return "no control #" + std::to_string(index) + " (the last read_ui listed " +
           std::to_string(length) +
           " controls). The screen has probably CHANGED since — call read_ui again NOW and use "
           "a number from the fresh list.";
}

util::Error prefixed(const std::string& prefix, const util::Error& e) {
    return util::Error(prefix + e.message, e);
}

}  // namespace

// Swaps the whole list under the lock, so a reader sees the old or the new listing and not a
// mixture. Numbers from the earlier listing now refer to the new one.
void UiControlList::replace(std::vector<UiControl> controls) {
    std::lock_guard lock(mu_);
    controls_ = std::move(controls);
}

// Returns a copy, which stays valid if another call replaces the list right afterwards. The length
// is taken under the same lock, so an error message quotes the list that was actually searched.
// With 3 controls, 0 to 2 succeed; -1 and 3 give nullopt.
std::optional<UiControl> UiControlList::at(std::int64_t index, std::size_t* length) const {
    std::lock_guard lock(mu_);
    if (length != nullptr) *length = controls_.size();
    if (index < 0 || static_cast<std::uint64_t>(index) >= controls_.size()) return std::nullopt;
    return controls_[static_cast<std::size_t>(index)];
}

namespace {

// The role words the model reads in a listing; roles not listed read as "Control".
constexpr util::EnumWord<UiRole> kRoleWords[] = {
    {UiRole::Button, "Button"},         {UiRole::CheckBox, "CheckBox"},
    {UiRole::ComboBox, "ComboBox"},     {UiRole::Edit, "TextBox"},
    {UiRole::Hyperlink, "Link"},        {UiRole::ListItem, "ListItem"},
    {UiRole::MenuItem, "MenuItem"},     {UiRole::RadioButton, "RadioButton"},
    {UiRole::TabItem, "Tab"},           {UiRole::SplitButton, "Button"},
    {UiRole::SpinButton, "SpinButton"}, {UiRole::Slider, "Slider"},
    {UiRole::TreeItem, "TreeItem"},     {UiRole::TableCell, "Cell"},
};

}  // namespace

std::string role_word(UiRole role) {
    return std::string(util::word_of(kRoleWords, role, "Control"));
}

// Looks at the window repeatedly until it shows at least one usable element, the time runs out or
// the call is stopped. Only a failure of the first read is returned unchanged; later ones are
// remembered as the reason and retried.
util::Result<ScreenScan> scan_foreground(platform::Accessibility& accessibility, util::Clock& clock,
                                         std::stop_token stop, const UiScanLimits& limits) {
    // The first read reports the window's own failures (no bus, no active window) as they are.
    auto window = accessibility.foreground_window(limits.max_depth);
    if (!window) return window.error();
    // Started after the first read, so a slow first look does not use up the retry time.
    const auto started = clock.now();
    std::string reason = "no controls or texts found";
    for (;;) {
        if (window) {
            auto found = collect(*window, limits.max_depth);
            // Built at once, because found points into the window that the next read would
            // overwrite.
            if (!found.empty()) return build_scan(*window, found, limits);
            reason = "no controls or texts found";
        } else {
            reason = window.error().message;
        }
        // A window that is still being built gets a few more looks.
        if (clock.now() - started >= limits.give_up_after) break;
        // The deadline is checked before this wait, so the total can exceed give_up_after by one
        // pause and one read. A false result means the wait was interrupted by the stop token.
        if (!clock.sleep_for(limits.retry_every, stop)) {
            reason = "stopped";
            break;
        }
        window = accessibility.foreground_window(limits.max_depth);
    }
    // Carries the reason from the latest look, not the first, unless the wait was stopped.
    return util::Error("scan failed: " + reason);
}

// The printed numbers are positions in scan.controls starting at 0, so the same vector, in the
// same order, must be the one stored for click_ui and type_into_ui.
std::string format_listing(const ScreenScan& scan) {
    std::string out = "Active window: " + scan.title + "\n";
    // Reached when elements were found but none survived build_scan; a window with no candidates
    // at all fails earlier in scan_foreground.
    if (scan.controls.empty() && scan.texts.empty()) {
        return out +
               "No accessible controls found (it may be custom-drawn — fall back to see_screen, "
               "then move_mouse + click).";
    }
    if (!scan.controls.empty()) {
        out +=
            "Interactive controls in the ACTIVE window (use click_ui / type_into_ui with the "
            "number):\n";
        for (std::size_t i = 0; i < scan.controls.size(); ++i) {
            const auto& c = scan.controls[i];
            out += std::to_string(i) + ": [" + c.role + "] " +
                   (c.label.empty() ? "(no label)" : c.label) + "\n";
        }
    }
    if (!scan.texts.empty()) {
        out += "\nOn-screen text / values (read results here — do NOT re-check with see_screen):\n";
        for (const auto& t : scan.texts) out += "• " + t + "\n";
    }
    return out;
}

namespace {

// Control `index` of the last listing.
util::Result<UiControl> listed_control(const UiToolDeps& d, std::int64_t index) {
    std::size_t length = 0;
    auto control = d.controls->at(index, &length);
    if (!control) return util::Error(no_control_text(index, length));
    return *control;
}

struct PointerOnControl {
    platform::PhysicalPoint at;  // the control's centre on the desktop
    std::unique_ptr<platform::InputSession> session;
};

// The pointer moved onto `control`.
util::Result<PointerOnControl> point_at(const UiToolDeps& d, const UiControl& control) {
    auto session = d.input->open();
    if (!session) return prefixed("move failed: ", session.error());
    const auto to = to_desktop(control.x, control.y, picture_origin(d.screen.get()));
    if (auto r = (*session)->move_to(to.x, to.y); !r) return prefixed("move failed: ", r.error());
    return PointerOnControl{to, std::move(*session)};
}

// The pointer path's failure, and the tree's reason when it was tried after it.
util::Error both_failed(const util::Error& pointer, const util::Error& tree) {
    const std::string& reason = tree.cause ? tree.cause->message : tree.message;
    return util::Error(
        pointer.message + " (acting through the accessibility tree failed too: " + reason + ")",
        pointer);
}

}  // namespace

void register_ui_tools(ToolRegistry& registry, UiToolDeps deps) {
    auto d = std::make_shared<UiToolDeps>(std::move(deps));
    auto checks = std::make_shared<ActionCheckDeps>(ActionCheckDeps{
        .accessibility = d->accessibility,
        .screen = d->screen,
        .clock = d->clock,
        .budget = d->check_budget,
    });
    // For controls acted on through the tree: the tree tells what changed, not the pixels
    // at a point that is no place on the screen.
    auto tree_checks = std::make_shared<ActionCheckDeps>(*checks);
    tree_checks->screen = nullptr;

    registry.add({
        .name = "read_ui",
        .position = 10,
        .description = "PREFERRED for GUI actions: read the real interactive controls of the "
                       "ACTIVE window from the " +
                       host_text(HostText::AccessibilityTree, d->host) +
                       ". Returns a numbered list of elements (buttons, "
                       "text boxes, links, list "
                       "items, menu items) with their role and label. Then use click_ui / "
                       "type_into_ui with the element's "
                       "number to act on the EXACT control — far more reliable than guessing pixel "
                       "coordinates.",
        .parameters = schema::object(),
        .handler = [d](const Json&, const CallEnv& env) -> ToolResult {
            auto scan = scan_foreground(*d->accessibility, *d->clock, env.stop);
            if (!scan) return scan.error();
            // The screen is asked where its picture starts only for controls with a place on
            // it: a Wayland window's listing never touches the screen (whose sharing may
            // need the user's consent).
            std::optional<platform::PhysicalPoint> picture;
            for (auto& c : scan->controls) {
                if (!c.on_screen) continue;
                if (!picture) picture = picture_origin(d->screen.get());
                const auto origin = *picture;
                const auto at = to_picture(c.x, c.y, origin);
                c.x = at.x;
                c.y = at.y;
            }
            d->controls->replace(scan->controls);
            return ToolOutput(format_listing(*scan), scan->controls.size(), scan->title);
        },
        .describe = says("Scanning the active window's buttons and fields"),
        .summarize =
            [](const ToolOutput& out) {
                return "Found " + std::to_string(out.count.value_or(0)) + " controls in " +
                       in_quotes(util::truncate_text(out.subject, 60));
            },
    });

    registry.add({
        .name = "click_ui",
        .position = 20,
        .description = "Click a specific control by its number from the most recent read_ui "
                       "result. Always read_ui first.",
        .parameters = schema::object(
            {{"index", schema::of("integer")}, {"double", schema::of("boolean")}}, {"index"}),
        .handler = [d, checks, tree_checks](const Json& args, const CallEnv& env) -> ToolResult {
            auto index = arg_int(args, "index");
            if (!index) return index.error();
            bool twice = opt_bool(args, "double");
            auto control = listed_control(*d, *index);
            if (!control) return control.error();
            const std::string text = "Clicked control #" + std::to_string(*index) + " [" +
                                     control->role + "] '" + control->label + "'.";
            // Pressed through the tree, without the pointer: read back from the tree alone,
            // the control's point being no place on the screen to compare pixels at.
            auto press = [&]() -> ToolResult {
                std::optional<ControlClickCheck> check;
                if (d->check_actions)
                    check.emplace(*tree_checks, platform::PhysicalPoint{control->x, control->y},
                                  control->role, control->label);
                for (int i = 0; i < (twice ? 2 : 1); ++i) {
                    if (auto r = d->accessibility->press(control->handle); !r)
                        return prefixed("click failed: ", r.error());
                }
                if (!check) return text;
                return with_verdict(text, check->after(env.stop));
            };
            if (!control->on_screen) return press();
            auto pointer_path = [&]() -> ToolResult {
                auto at = point_at(*d, *control);
                if (!at) return at.error();
                // Looked at with the pointer already on it, so its hover look is no change.
                std::optional<ControlClickCheck> check;
                if (d->check_actions) check.emplace(*checks, at->at, control->role, control->label);
                for (int i = 0; i < (twice ? 2 : 1); ++i) {
                    if (auto r = at->session->click(platform::MouseButton::Left); !r)
                        return prefixed("click failed: ", r.error());
                }
                if (!check) return text;
                return with_verdict(text, check->after(env.stop));
            };
            ToolResult clicked = pointer_path();
            // Where the pointer cannot reach the control, its own action still may.
            if (clicked.ok() || control->handle.empty()) return clicked;
            ToolResult pressed = press();
            if (pressed.ok()) return pressed;
            return both_failed(clicked.error(), pressed.error());
        },
        .describe =
            [](const Json& a) {
                return "Clicking on-screen control #" + std::to_string(phrase_int(a, "index"));
            },
    });

    registry.add({
        .name = "type_into_ui",
        .position = 30,
        .description = "Focus a specific control (by its read_ui number) and type text into it. "
                       "Use this for text boxes "
                       "instead of clicking blindly then typing.",
        .parameters = schema::object(
            {{"index", schema::of("integer")}, {"text", schema::of("string")}}, {"index", "text"}),
        .handler = [d, checks, tree_checks](const Json& args, const CallEnv& env) -> ToolResult {
            auto index = arg_int(args, "index");
            if (!index) return index.error();
            auto text = arg_str(args, "text");
            if (!text) return text.error();
            auto control = listed_control(*d, *index);
            if (!control) return control.error();
            const std::string result = "Typed into control #" + std::to_string(*index) + " [" +
                                       control->role + "] '" + control->label +
                                       "': " + util::take_chars(*text, kTypedPreviewChars);
            // Put in through the tree, without the keyboard; read back from the field itself.
            auto insert = [&]() -> ToolResult {
                std::optional<TypingCheck> check;
                if (d->check_actions) check.emplace(*tree_checks, std::nullopt);
                if (auto r = d->accessibility->insert_text(control->handle, *text); !r)
                    return prefixed("type failed: ", r.error());
                if (!check) return result;
                return with_verdict(result, check->after(*text, env.stop));
            };
            if (!control->on_screen) return insert();
            auto at = point_at(*d, *control);
            util::Result<void> focused = at ? at->session->click(platform::MouseButton::Left)
                                            : util::Result<void>(at.error());
            // Nothing was typed yet: where the pointer cannot reach the field, the tree may.
            if (!focused) {
                const util::Error failed =
                    at ? prefixed("focus click failed: ", focused.error()) : at.error();
                if (control->handle.empty()) return failed;
                ToolResult inserted = insert();
                if (inserted.ok()) return inserted;
                return both_failed(failed, inserted.error());
            }
            // Lets the control take the focus before the keystrokes arrive.
            (void)d->clock->sleep_for(kFocusPause, env.stop);
            std::optional<TypingCheck> check;
            if (d->check_actions) check.emplace(*checks, at->at);
            if (auto r = at->session->type_text(*text); !r)
                return prefixed("type failed: ", r.error());
            if (!check) return result;
            return with_verdict(result, check->after(*text, env.stop));
        },
        .describe =
            [](const Json& a) {
                return "Typing " + in_quotes(util::truncate_text(phrase_str(a, "text"), 50)) +
                       " into field #" + std::to_string(phrase_int(a, "index"));
            },
    });
}

}  // namespace ruvo::tools
