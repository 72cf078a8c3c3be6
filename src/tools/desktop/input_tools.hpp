#pragma once
// The mouse and keyboard tools: get_cursor_position, move_mouse, click, type_text,
// press_keys and scroll. Each call opens its own input session and closes it at the end,
// which releases any key the call still holds. Points are those of the screen tools' picture
// (screen_space.hpp).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/host.hpp"
#include "platform/input_synth.hpp"
#include "platform/screen_capture.hpp"
#include "tools/tool_registry.hpp"
#include "util/clock.hpp"

namespace ruvo::tools {

// One key name of press_keys (compared ASCII-lower-cased) to a key; nullopt when it names none.
std::optional<platform::SynthKey> parse_key(std::string_view name);

// The button a click argument names: exactly "middle" or "right", anything else is left.
platform::MouseButton button_from_text(std::string_view text);

// A press_keys argument ("ctrl+shift+escape"): modifiers in order, then the main key.
struct KeyCombo {
    std::vector<platform::SynthKey> modifiers;
    platform::SynthKey main;
};
util::Result<KeyCombo> parse_key_combo(std::string_view keys);

// Modifiers down in order, the main key down and up, modifiers up in reverse order.
util::Result<void> press_key_combo(platform::InputSession& session, const KeyCombo& combo);

// How click, type_text and press_keys read back what they changed: the focused field through
// the accessibility tree, the screen around the point or the focus.
struct InputChecks {
    std::shared_ptr<platform::Accessibility> accessibility;  // null: pixels only
    std::shared_ptr<util::Clock> clock;                      // null: the wall clock
    bool enabled = true;                    // off only to measure what the read-back costs
    std::chrono::milliseconds budget{130};  // the most a check adds to an action
};

// `screen` places the pointer's points (null: the desktop's own points) and is what the checks
// compare; `host` picks the key examples in press_keys' description.
void register_input_tools(ToolRegistry& registry, std::shared_ptr<platform::InputSynth> input,
                          std::shared_ptr<platform::ScreenCapture> screen,
                          const platform::Host& host, InputChecks checks = {});

}  // namespace ruvo::tools
