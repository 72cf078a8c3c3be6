#pragma once
// One PipeWire video stream of a screen, kept open while in use: the newest frame is always
// at hand, so that a capture costs a copy instead of a new negotiation.

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/screen_capture.hpp"
#include "util/result.hpp"

namespace ruvo::platform {

class PipeWireFrames {
  public:
    // Reads node `node` through the PipeWire connection `fd` (which it takes over).
    static util::Result<std::unique_ptr<PipeWireFrames>> open(int fd, std::uint32_t node);
    virtual ~PipeWireFrames() = default;

    // A frame drawn after this call when one comes within `fresh` (the screen may just have
    // changed), else the newest one; waits up to `first` for the stream's first frame.
    virtual util::Result<RgbaImage> frame(std::chrono::milliseconds fresh,
                                          std::chrono::milliseconds first) = 0;
    // How many frames have come so far.
    virtual std::uint64_t frames_seen() const = 0;
    // Waits up to `wait` until more than `seen` frames have come (false when the wait ran out
    // or the stream ended).
    virtual bool wait_for_frame_after(std::uint64_t seen, std::chrono::milliseconds wait) = 0;
    // Whether the stream has ended (the session closed, the compositor gone).
    virtual bool ended() const = 0;
};

}  // namespace ruvo::platform
