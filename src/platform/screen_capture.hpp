#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/native_window.hpp"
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
    // What this screen captures, for the start-up log ("X11 display").
    virtual std::string name() const { return "unnamed"; }
    // The system's monitor list in its own order; the first one is the one captured.
    virtual util::Result<std::vector<MonitorInfo>> monitors() = 0;
    virtual util::Result<RgbaImage> capture(const MonitorInfo& monitor) = 0;
    // The picture as it would be without the top-level window `window`, made
    // from what lies beneath it while the screen stays as it is. Screens that cannot tell what
    // lies beneath fail; the caller then has other means.
    virtual util::Result<RgbaImage> capture_without(const MonitorInfo& /*monitor*/,
                                                    NativeWindow /*window*/) {
        return util::Error("this screen cannot leave a window out of its pictures");
    }

    // Screens whose pictures come from a stream of frames that the compositor sends when it
    // redraws (a shared screen): a change on screen shows in a picture only once a frame drawn
    // after it has come, and a busy compositor sends it late. The number of frames come so
    // far; nothing for a screen read as it is at the moment it is asked (or whose stream is
    // not open).
    virtual std::optional<std::uint64_t> frames_seen() { return std::nullopt; }
    // Waits up to `wait` until more than `seen` frames have come; whether they have.
    virtual bool wait_for_frame_after(std::uint64_t /*seen*/, std::chrono::milliseconds /*wait*/) {
        return false;
    }
};

}  // namespace ruvo::platform
