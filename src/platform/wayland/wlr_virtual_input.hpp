#pragma once
// Pointer and keyboard of a wlroots compositor (sway and its kin), which has no remote-desktop
// portal: a virtual pointer and a virtual keyboard of our own, with a keymap made for the keys
// each session types.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/input_synth.hpp"

namespace ruvo::platform {

class WlrVirtualInput final : public InputSynth {
  public:
    std::string name() const override { return "wlroots virtual pointer and keyboard"; }
    util::Result<std::unique_ptr<InputSession>> open() override;

    // Whether the session's compositor offers both virtual devices.
    static bool offered();

  private:
    friend class WlrInputSession;
    // The pointer cannot be read back: where this input last put it.
    std::mutex mu_;
    std::optional<PhysicalPoint> last_pointer_;
};

}  // namespace ruvo::platform
