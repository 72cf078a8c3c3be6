#pragma once
// Keys of synthetic input as X keysyms, the names Wayland input paths take keys by, and
// the pointer buttons as Linux input codes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_synth.hpp"

namespace ruvo::platform {

// The keysym of a key (a named key or one character); nothing for an unknown name or a text
// that is not one character.
std::optional<std::uint32_t> keysym_of(const SynthKey& key);

// The keysyms that type `text`, one per character (line breaks as Return, tabs as Tab);
// fails on text that is not UTF-8.
util::Result<std::vector<std::uint32_t>> keysyms_of_text(std::string_view text);

// The named keys and the printable ASCII characters: what most input needs.
std::vector<std::uint32_t> common_keysyms();

// BTN_LEFT, BTN_MIDDLE, BTN_RIGHT.
std::uint32_t button_code(MouseButton button);

}  // namespace ruvo::platform
