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
    // The picture as it would be without the top-level window `window` (its native id), made
    // from what lies beneath it while the screen stays as it is. Screens that cannot tell what
    // lies beneath fail; the caller then has other means.
    virtual util::Result<RgbaImage> capture_without(const MonitorInfo& /*monitor*/,
                                                    unsigned long /*window*/) {
        return util::Error("this screen cannot leave a window out of its pictures");
    }
};

}  // namespace ruvo::platform
