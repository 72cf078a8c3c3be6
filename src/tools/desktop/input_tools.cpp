/*
 * Turns the tool calls of a model into mouse and keyboard actions on the desktop, and registers
 * those tools with their schemas, handlers and status phrases. A handler reads its arguments
 * first, then opens an input session of its own, acts through it and returns a sentence or an
 * error prefixed with the step that failed. Key names go from text through parse_key_combo and
 * parse_key to a KeyCombo, which press_key_combo plays on the session. Clicking, typing and key
 * presses can also be bracketed by a check that is built before the action and asked for its
 * verdict afterwards. The handlers share the platform objects and the check settings through
 * shared pointers, but no session.
 */
#include "tools/desktop/input_tools.hpp"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "tools/args.hpp"
#include "tools/desktop/action_check.hpp"
#include "tools/desktop/screen_space.hpp"
#include "tools/host_words.hpp"
#include "tools/phrasing.hpp"
#include "tools/schema.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

using platform::InputSession;
using platform::SynthKey;

// Limits only the echo in the reply of type_text; the whole text is still typed and handed to the
// check.
constexpr std::size_t kTypedPreviewChars = 40;

// Maps one accepted spelling to the name the session is given, so several aliases can lead to the
// same key.
struct NamedKey {
    std::string_view alias;
    std::string_view key;
};

// Aliases must be written in lower case, since parse_key lowers its input before comparing. The
// search is linear and the first match wins.
constexpr std::array kNamedKeys{
    NamedKey{"ctrl", "control"},
    NamedKey{"control", "control"},
    NamedKey{"alt", "alt"},
    NamedKey{"shift", "shift"},
    NamedKey{"win", "super"},
    NamedKey{"cmd", "super"},
    NamedKey{"meta", "super"},
    NamedKey{"super", "super"},
    NamedKey{"enter", "enter"},
    NamedKey{"return", "enter"},
    NamedKey{"tab", "tab"},
    NamedKey{"esc", "escape"},
    NamedKey{"escape", "escape"},
    NamedKey{"space", "space"},
    NamedKey{"backspace", "backspace"},
    NamedKey{"del", "delete"},
    NamedKey{"delete", "delete"},
    NamedKey{"up", "up"},
    NamedKey{"down", "down"},
    NamedKey{"left", "left"},
    NamedKey{"right", "right"},
    NamedKey{"home", "home"},
    NamedKey{"end", "end"},
    NamedKey{"pgup", "pageup"},
    NamedKey{"pageup", "pageup"},
    NamedKey{"pgdn", "pagedown"},
    NamedKey{"pagedown", "pagedown"},
};

// The prefix tells which action could not start. The original error is passed on as the second
// argument, so the new one is built from more than its text.
util::Result<std::unique_ptr<InputSession>> open_session(platform::InputSynth& input,
                                                         const std::string& prefix) {
    auto session = input.open();
    if (!session) return util::Error(prefix + session.error().message, session.error());
    return session;
}

// Same wrapping as in open_session, for calls made on a session that is already open.
util::Error prefixed(const std::string& prefix, const util::Error& e) {
    return util::Error(prefix + e.message, e);
}

}  // namespace

// Tries the alias table, then the function keys, then a single character. The flag in the result
// is false for named keys and true for a character, so "enter" gives {"enter", false} and "a"
// gives {"a", true}.
std::optional<SynthKey> parse_key(std::string_view name) {
    // Case carries no meaning here: "A" becomes the key "a" and adds no shift, which has to be
    // named as a modifier of its own.
    std::string lower = util::ascii_lower(std::string(name));
    for (const auto& k : kNamedKeys) {
        if (lower == k.alias) return SynthKey{std::string(k.key), false};
    }
    // The length limits leave a lone "f" to the single-character rule below and keep n to two
    // digits. "f12" gives n = 12 and is accepted, while "f13" passes the digit test, fails the
    // range and ends as nullopt.
    if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
        int n = 0;
        bool digits = true;
        for (std::size_t i = 1; i < lower.size(); ++i) {
            // A non-digit still feeds n, but the cleared flag makes the result below ignore it.
            if (lower[i] < '0' || lower[i] > '9') digits = false;
            n = n * 10 + (lower[i] - '0');
        }
        // "f01" is not a key name.
        if (digits && lower[1] != '0' && n >= 1 && n <= 12) return SynthKey{lower, false};
    }
    // Counts characters, not bytes, so a letter such as "é" that takes two bytes in UTF-8 still
    // qualifies. Validity is tested first, so malformed bytes are never counted.
    if (util::is_valid_utf8(lower) && util::char_count(lower) == 1) return SynthKey{lower, true};
    return std::nullopt;
}

platform::MouseButton button_from_text(std::string_view text) {
    if (text == "middle") return platform::MouseButton::Middle;
    if (text == "right") return platform::MouseButton::Right;
    return platform::MouseButton::Left;
}

// Splits at plus signs, trims the pieces and drops empty ones, so "ctrl + + c" reads as ctrl and
// c. The last piece becomes the main key and those before it are modifiers in the order written; a
// single piece such as "ctrl" is a main key without modifiers.
util::Result<KeyCombo> parse_key_combo(std::string_view keys) {
    std::vector<std::string> parts;
    for (const auto& raw : util::split(keys, '+')) {
        std::string part(util::trim(raw));
        if (!part.empty()) parts.push_back(std::move(part));
    }
    if (parts.empty()) return util::Error("no keys given");

    KeyCombo combo;
    // Modifiers are held to no special list: whatever parse_key accepts may stand here, so "a+b"
    // holds a while b is pressed.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto key = parse_key(parts[i]);
        if (!key) return util::Error("unknown modifier '" + parts[i] + "'");
        combo.modifiers.push_back(*key);
    }
    auto main_key = parse_key(parts.back());
    if (!main_key) return util::Error("unknown key '" + parts.back() + "'");
    combo.main = *main_key;
    return combo;
}

// A modifier that fails to go down ends the call before the main key is touched. Once all
// modifiers are down, they are released whether or not the main key worked.
util::Result<void> press_key_combo(InputSession& session, const KeyCombo& combo) {
    for (const auto& m : combo.modifiers) {
        // Keys already down are released when the session closes.
        if (auto r = session.key_down(m); !r) return prefixed("key press failed: ", r.error());
    }
    // The main key's failure is kept here instead of being returned at once, because the modifiers
    // still have to be let go first.
    util::Result<void> outcome;
    if (auto r = session.key_down(combo.main); !r) {
        outcome = prefixed("key click failed: ", r.error());
    } else if (auto up = session.key_up(combo.main); !up) {
        outcome = prefixed("key click failed: ", up.error());
    }
    // Release results are dropped, so the outcome reports the main key alone.
    for (auto it = combo.modifiers.rbegin(); it != combo.modifiers.rend(); ++it) {
        (void)session.key_up(*it);
    }
    return outcome;
}

// The host is read only while registering and is not captured, so it need not outlive this call.
// The handlers hold shared pointers to the input, screen and checks and keep those alive as long
// as they exist.
void register_input_tools(ToolRegistry& registry, std::shared_ptr<platform::InputSynth> input,
                          std::shared_ptr<platform::ScreenCapture> screen,
                          const platform::Host& host, InputChecks input_checks) {
    const bool check = input_checks.enabled;
    // One set of dependencies serves click, type_text and press_keys. The screen is copied rather
    // than moved because the pointer tools below capture it too.
    auto checks = std::make_shared<ActionCheckDeps>(ActionCheckDeps{
        .accessibility = std::move(input_checks.accessibility),
        .screen = screen,
        .clock = std::move(input_checks.clock),
        .budget = input_checks.budget,
    });
    // What these tools reach in this session, where that is not every window.
    const std::string reach = session_text(SessionText::PointerReach, host);
    registry.add({
        .name = "get_cursor_position",
        .position = 150,
        .description =
            std::string("Get the current global mouse cursor position in screen pixels.") + reach,
        .parameters = schema::object(),
        .handler = [input, screen](const Json&, const CallEnv&) -> ToolResult {
            auto session = open_session(*input, "cursor location failed: ");
            if (!session) return session.error();
            auto pos = (*session)->cursor_position();
            if (!pos) return prefixed("cursor location failed: ", pos.error());
            // The session reports desktop points, so the monitor's origin is taken off before
            // replying: with an origin of 640,0, a cursor at 650,20 is told as 10,20.
            const auto at = to_picture(pos->x, pos->y, picture_origin(screen.get()));
            return "Cursor is at x=" + std::to_string(at.x) + ", y=" + std::to_string(at.y) + ".";
        },
        .describe = says("Checking the mouse position"),
    });

    registry.add({
        .name = "move_mouse",
        .position = 160,
        .description = std::string("Move the mouse cursor to absolute screen coordinates.") + reach,
        .parameters = schema::object({{"x", schema::of("integer")}, {"y", schema::of("integer")}},
                                     {"x", "y"}),
        .handler = [input, screen](const Json& args, const CallEnv&) -> ToolResult {
            auto x64 = arg_int(args, "x");
            if (!x64) return x64.error();
            auto y64 = arg_int(args, "y");
            if (!y64) return y64.error();
            // Screen coordinates are 32-bit; wider values wrap like a plain cast.
            auto x = static_cast<std::int32_t>(*x64);
            auto y = static_cast<std::int32_t>(*y64);
            auto session = open_session(*input, "move failed: ");
            if (!session) return session.error();
            // The reverse of get_cursor_position: with an origin of 640,0, the point 10,20 moves
            // the pointer to 650,20. The reply below repeats the caller's own coordinates, not the
            // shifted ones.
            const auto to = to_desktop(x, y, picture_origin(screen.get()));
            if (auto r = (*session)->move_to(to.x, to.y); !r)
                return prefixed("move failed: ", r.error());
            return "Moved mouse to (" + std::to_string(x) + ", " + std::to_string(y) + ").";
        },
        .status = says("moving the mouse..."),
        .describe =
            [](const Json& a) {
                return "Moving the mouse to (" + std::to_string(phrase_int(a, "x")) + ", " +
                       std::to_string(phrase_int(a, "y")) + ")";
            },
    });

    registry.add({
        .name = "click",
        .position = 170,
        .description = std::string("Click the mouse at its current position.") + reach,
        .parameters = schema::object({{"button", schema::one_of({"left", "right", "middle"})},
                                      {"double", schema::of("boolean")}}),
        .handler = [input, checks, check](const Json& args, const CallEnv& env) -> ToolResult {
            std::string button = opt_str(args, "button").value_or("left");
            bool twice = opt_bool(args, "double");
            auto session = open_session(*input, "click failed: ");
            if (!session) return session.error();
            auto which = button_from_text(button);
            // Stays empty when checks are disabled, and the reply is then the plain sentence
            // without a verdict.
            std::optional<AreaCheck> area;
            if (check) {
                std::optional<platform::PhysicalPoint> at;
                // A position that cannot be read only leaves the check without a point; the click
                // goes ahead regardless.
                if (auto pos = (*session)->cursor_position()) at = *pos;
                area.emplace(*checks, AreaCheck::Kind::Click, at);
            }
            // A double click is two clicks in the same session, with nothing in between. If the
            // first fails, the second is not tried.
            for (int i = 0; i < (twice ? 2 : 1); ++i) {
                if (auto r = (*session)->click(which); !r)
                    return prefixed("click failed: ", r.error());
            }
            std::string text = "Clicked " + button + (twice ? " (double)" : "") + ".";
            if (!area) return text;
            // The session is a local that lasts until the handler returns, so the verdict is taken
            // while it is still open.
            return with_verdict(std::move(text), area->after(env.stop));
        },
        .status = says("clicking..."),
        .describe =
            [](const Json& a) {
                return "Clicking the " + phrase_opt(a, "button").value_or("left") + " mouse button";
            },
    });

    registry.add({
        .name = "type_text",
        .position = 180,
        .description =
            std::string(
                "Type a string of text at the current focus, as if typed on the keyboard.") +
            reach,
        .parameters = schema::object({{"text", schema::of("string")}}, {"text"}),
        .handler = [input, checks, check](const Json& args, const CallEnv& env) -> ToolResult {
            auto text = arg_str(args, "text");
            if (!text) return text.error();
            auto session = open_session(*input, "type failed: ");
            if (!session) return session.error();
            std::optional<TypingCheck> typing;
            // Must come before type_text, so that the check exists on both sides of the typing.
            if (check) typing.emplace(*checks, std::nullopt);
            if (auto r = (*session)->type_text(*text); !r)
                return prefixed("type failed: ", r.error());
            std::string result = "Typed: " + util::take_chars(*text, kTypedPreviewChars);
            if (!typing) return result;
            return with_verdict(std::move(result), typing->after(*text, env.stop));
        },
        .status = says("typing..."),
        .describe = says_arg("Typing ", "text", 60, true),
    });

    registry.add({
        .name = "press_keys",
        .position = 190,
        .description = "Press a key or key combination, e.g. " +
                       host_text(HostText::KeyExamples, host) + "." + reach,
        .parameters = schema::object({{"keys", schema::of("string")}}, {"keys"}),
        .handler = [input, checks, check](const Json& args, const CallEnv& env) -> ToolResult {
            auto keys = arg_str(args, "keys");
            if (!keys) return keys.error();
            // Every name parses before anything is pressed.
            auto combo = parse_key_combo(*keys);
            if (!combo) return combo.error();
            auto session = open_session(*input, "key press failed: ");
            if (!session) return session.error();
            std::optional<AreaCheck> area;
            if (check) area.emplace(*checks, AreaCheck::Kind::Keys, std::nullopt);
            auto r = press_key_combo(**session, *combo);
            // press_key_combo has already put its prefix on the error, so it is returned as it is.
            if (!r) return r.error();
            std::string text = "Pressed " + *keys + ".";
            if (!area) return text;
            return with_verdict(std::move(text), area->after(env.stop));
        },
        .status =
            [](const Json& a) {
                return "pressing " + phrase_opt(a, "keys").value_or("keys") + "...";
            },
        .describe = says_arg("Pressing ", "keys"),
    });

    registry.add({
        .name = "scroll",
        .position = 200,
        .description =
            std::string("Scroll the mouse wheel. Positive amount scrolls down, negative up.") +
            reach,
        .parameters = schema::object({{"amount", schema::of("integer")},
                                      {"axis", schema::one_of({"vertical", "horizontal"})}},
                                     {"amount"}),
        .handler = [input](const Json& args, const CallEnv&) -> ToolResult {
            auto amount64 = arg_int(args, "amount");
            if (!amount64) return amount64.error();
            auto amount = static_cast<std::int32_t>(*amount64);
            auto axis = opt_str(args, "axis");
            // A missing axis, or one other than exactly "horizontal", scrolls vertically.
            bool horizontal = axis && *axis == "horizontal";
            auto session = open_session(*input, "scroll failed: ");
            if (!session) return session.error();
            // The session takes the vertical amount first and the horizontal one second, so one of
            // the two is always zero.
            auto r = horizontal ? (*session)->scroll(0, amount) : (*session)->scroll(amount, 0);
            if (!r) return prefixed("scroll failed: ", r.error());
            return "Scrolled " + std::to_string(amount) + " (" + axis.value_or("vertical") + ").";
        },
        .status = says("scrolling..."),
        .describe = [](const Json& a) -> std::string {
            return phrase_int(a, "amount") < 0 ? "Scrolling up" : "Scrolling down";
        },
    });
}

}  // namespace ruvo::tools
