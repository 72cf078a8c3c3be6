#pragma once
// Synthetic input through SendInput: the pointer placed absolutely on the virtual desktop
// (all monitors, physical pixels), buttons, the wheel, text typed as Unicode characters
// (so no keyboard layout stands in the way), and keys by their virtual-key codes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_synth.hpp"

namespace ruvo::platform {

class SendInputSynth final : public InputSynth {
  public:
    std::string name() const override { return "Windows input (SendInput)"; }
    util::Result<std::unique_ptr<InputSession>> open() override;
};

// How a key is pressed: by its virtual-key code (with the extended flag where the key has
// one), or, for a character the keyboard layout has no key for, as that character.
struct WinKeyStroke {
    std::uint16_t vk = 0;  // 0: a character, sent as `unit`
    bool extended = false;
    std::uint16_t unit = 0;
    bool operator==(const WinKeyStroke&) const = default;
};

// The stroke for `key`, or nullopt when it names no key. Characters go through the current
// keyboard layout: "s" is the S key, so that "ctrl" + "s" is the shortcut programs expect.
std::optional<WinKeyStroke> win_key_stroke(const SynthKey& key);

// The UTF-16 units `text` is typed as: line breaks ("\n", "\r\n", "\r") become the Enter key
// and tabs the Tab key (vk set); everything else one unit each, surrogate pairs as two units.
std::vector<WinKeyStroke> typing_strokes(std::string_view text);

// The pointer position (x, y) as SendInput's absolute coordinates over the virtual desktop
// (0..65535 on each axis); nullopt when the point is off the desktop.
struct VirtualDesktop {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
std::optional<std::pair<int, int>> absolute_coordinates(const VirtualDesktop& desktop, int x,
                                                        int y);

}  // namespace ruvo::platform
