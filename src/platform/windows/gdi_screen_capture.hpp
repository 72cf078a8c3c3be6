#pragma once
// Screen capture through GDI: the monitors as the system lists them (the primary first), each
// read from the screen with BitBlt at its place on the virtual desktop, in physical pixels.

#include <string>

#include "platform/screen_capture.hpp"

namespace ruvo::platform {

class GdiScreenCapture final : public ScreenCapture {
  public:
    std::string name() const override { return "Windows desktop (GDI)"; }
    util::Result<std::vector<MonitorInfo>> monitors() override;
    util::Result<RgbaImage> capture(const MonitorInfo& monitor) override;
};

}  // namespace ruvo::platform
