#pragma once
// Synthetic input on an X11 display through libxdo (XTest). Each session owns its own
// display connection, so sessions on different threads do not share Xlib state.

#include <string>

#include "platform/input_synth.hpp"

namespace ruvo::platform {

class X11InputSynth final : public InputSynth {
  public:
    std::string name() const override { return "X11 display (XTest)"; }
    // `display` empty means the DISPLAY of the environment.
    explicit X11InputSynth(std::string display = {}) : display_(std::move(display)) {}
    util::Result<std::unique_ptr<InputSession>> open() override;

  private:
    std::string display_;
};

// The X keysym name xdo understands for a key ("Control_L", "Return", "a", "eacute", "U20AC"),
// or empty when there is none.
std::string keysym_name_for(const SynthKey& key);

}  // namespace ruvo::platform
