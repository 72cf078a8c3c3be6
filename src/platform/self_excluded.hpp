#pragma once
// The agent acts on the desktop, never on RUVO's own window: screen captures leave the window
// out, synthetic pointer input passes through it, and typing goes to the window the user was
// using before they typed into RUVO. These wrap the real facilities around the window shell.

#include <chrono>
#include <memory>
#include <string>

#include "platform/input_synth.hpp"
#include "platform/screen_capture.hpp"
#include "platform/window_shell.hpp"

namespace ruvo::platform {

class ScreenWithoutSelf final : public ScreenCapture {
  public:
    std::string name() const override;
    // The shell's set_hidden_from_capture returns once the screen shows the change, so the
    // read follows it at once.
    ScreenWithoutSelf(std::shared_ptr<ScreenCapture> inner, std::shared_ptr<WindowShell> shell);
    util::Result<std::vector<MonitorInfo>> monitors() override;
    // Composed from what lies beneath the window where the screen can (nothing the user sees
    // changes); otherwise the screen is read, then the window hidden just long enough to read
    // the part it covers, and shown as it was.
    util::Result<RgbaImage> capture(const MonitorInfo& monitor) override;
    std::optional<std::uint64_t> frames_seen() override { return inner_->frames_seen(); }
    bool wait_for_frame_after(std::uint64_t seen, std::chrono::milliseconds wait) override {
        return inner_->wait_for_frame_after(seen, wait);
    }

  private:
    std::shared_ptr<ScreenCapture> inner_;
    std::shared_ptr<WindowShell> shell_;
};

class InputPastSelf final : public InputSynth {
  public:
    std::string name() const override;
    InputPastSelf(std::shared_ptr<InputSynth> inner, std::shared_ptr<WindowShell> shell);
    // For the session's life the window takes no pointer input; before its first key the
    // focus goes back to the window used before RUVO's, when RUVO's holds it.
    util::Result<std::unique_ptr<InputSession>> open() override;

  private:
    std::shared_ptr<InputSynth> inner_;
    std::shared_ptr<WindowShell> shell_;
};

}  // namespace ruvo::platform
