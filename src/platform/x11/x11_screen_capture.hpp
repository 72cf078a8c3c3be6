#pragma once
// Screen capture on an X11 display: monitors from XRandR, pixels from the root window
// (shared memory when the server offers it, XGetImage otherwise).

#include <string>

#include "platform/screen_capture.hpp"

namespace ruvo::platform {

class X11ScreenCapture final : public ScreenCapture {
  public:
    std::string name() const override { return "X11 display"; }
    // `display` empty means the DISPLAY of the environment.
    explicit X11ScreenCapture(std::string display = {}) : display_(std::move(display)) {}
    util::Result<std::vector<MonitorInfo>> monitors() override;
    util::Result<RgbaImage> capture(const MonitorInfo& monitor) override;
    // Under a compositing manager: the root read with the window's pixels composed anew from
    // the other windows and the desktop background (see x11_composition.hpp).
    util::Result<RgbaImage> capture_without(const MonitorInfo& monitor,
                                            NativeWindow window) override;

  private:
    std::string display_;
};

// Whether an X display can be opened (`display` empty means the environment's DISPLAY).
bool x_display_reachable(const std::string& display = {});

}  // namespace ruvo::platform
