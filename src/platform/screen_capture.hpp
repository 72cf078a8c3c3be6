#pragma once
#include <cstdint>
#include <vector>

#include "platform/geometry.hpp"
#include "util/result.hpp"

namespace ruvo::platform {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4, rows top to bottom
};

class ScreenCapture {
  public:
    virtual ~ScreenCapture() = default;
    // The system's monitor list in its own order; the first one is the one captured.
    virtual util::Result<std::vector<MonitorInfo>> monitors() = 0;
    virtual util::Result<RgbaImage> capture(const MonitorInfo& monitor) = 0;
};

}  // namespace ruvo::platform
