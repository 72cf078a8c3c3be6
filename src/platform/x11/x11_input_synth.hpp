#pragma once
// Synthetic input on an X11 display through libxdo (XTest). Each session owns its own
// display connection, so sessions on different threads do not share Xlib state.

#include <string>

#include "platform/input_synth.hpp"

namespace ruvo::platform {

// Which windows XTest input reaches. On an X11 desktop, all of them. Through XWayland only
// the X11 ones: events aimed at a point or a focus that is not an X11 window go nowhere,
// so they are refused with the reason instead of being sent.
enum class X11Reach { AllWindows, X11WindowsOnly };

class X11InputSynth final : public InputSynth {
  public:
    std::string name() const override {
        return reach_ == X11Reach::AllWindows ? "X11 display (XTest)"
                                              : "XWayland (XTest, X11 windows only)";
    }
    // `display` empty means the DISPLAY of the environment.
    explicit X11InputSynth(std::string display = {}, X11Reach reach = X11Reach::AllWindows)
        : display_(std::move(display)), reach_(reach) {}
    util::Result<std::unique_ptr<InputSession>> open() override;

  private:
    std::string display_;
    X11Reach reach_;
};

// The X keysym name xdo understands for a key ("Control_L", "Return", "a", "eacute", "U20AC"),
// or empty when there is none.
std::string keysym_name_for(const SynthKey& key);

}  // namespace ruvo::platform
