#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/geometry.hpp"
#include "util/result.hpp"

namespace ruvo::platform {

enum class MouseButton { Left, Middle, Right };

// A key for synthetic input: a named key ("control", "alt", "shift", "super", "enter",
// "tab", "escape", "space", "backspace", "delete", "up", "down", "left", "right", "home",
// "end", "pageup", "pagedown", "f1".."f12") or one character as UTF-8.
struct SynthKey {
    std::string name;
    bool is_character = false;
};

// One input session. Keys still held down when it is destroyed are released.
class InputSession {
  public:
    virtual ~InputSession() = default;
    virtual util::Result<PhysicalPoint> cursor_position() = 0;
    virtual util::Result<void> move_to(int x, int y) = 0;
    virtual util::Result<void> click(MouseButton button) = 0;
    virtual util::Result<void> type_text(std::string_view text) = 0;
    virtual util::Result<void> key_down(const SynthKey& key) = 0;
    virtual util::Result<void> key_up(const SynthKey& key) = 0;
    // Wheel notches: vertical positive scrolls down, horizontal positive scrolls right.
    virtual util::Result<void> scroll(int vertical_notches, int horizontal_notches) = 0;
};

class InputSynth {
  public:
    virtual ~InputSynth() = default;
    // What this input goes through, for the start-up log.
    virtual std::string name() const { return "unnamed"; }
    virtual util::Result<std::unique_ptr<InputSession>> open() = 0;
};

}  // namespace ruvo::platform
