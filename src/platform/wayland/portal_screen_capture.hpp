#pragma once
// The screen of a Wayland session through the desktop portals: the ScreenCast portal's
// PipeWire stream, asked for once and kept by its restore token, and on desktops whose
// Screenshot portal answers without a dialog (wlroots) that portal first.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/screen_capture.hpp"
#include "platform/wayland/consent_token.hpp"

namespace ruvo::platform {

class PortalBus;
class PipeWireFrames;

struct PortalScreenOptions {
    // Where the ScreenCast consent is kept; empty keeps it for this run only.
    std::filesystem::path token_file;
    // The Screenshot portal answers this desktop without asking the user.
    bool screenshot_first = false;
    // How long the user may take over a consent dialog.
    std::chrono::milliseconds consent_wait{std::chrono::minutes(2)};
    // An unused stream is closed after this long (the desktop shows that the screen is shared).
    std::chrono::milliseconds idle_close{std::chrono::seconds(90)};
};

class PortalScreenCapture final : public ScreenCapture {
  public:
    explicit PortalScreenCapture(PortalScreenOptions options);
    ~PortalScreenCapture() override;

    std::string name() const override;
    // The shared monitor: opening the stream asks for consent the first time.
    util::Result<std::vector<MonitorInfo>> monitors() override;
    util::Result<RgbaImage> capture(const MonitorInfo& monitor) override;

    // The frames of the open screen stream; nothing where pictures are screenshots.
    std::optional<std::uint64_t> frames_seen() override;
    bool wait_for_frame_after(std::uint64_t seen, std::chrono::milliseconds wait) override;

    // Whether the user's consent is at hand (a stream open or a restore token kept); answers
    // at once, also while a consent dialog waits for the user.
    bool consent_given() const;

  private:
    struct Stream;
    util::Result<void> open_stream_locked();
    util::Result<void> start_cast_locked(const std::optional<std::string>& restore);
    void close_stream_locked();
    util::Result<RgbaImage> screenshot();
    util::Result<RgbaImage> capture_shared(const MonitorInfo& monitor);
    util::Result<RgbaImage> crop(RgbaImage image, const MonitorInfo& whole,
                                 const MonitorInfo& part) const;
    void close_when_idle(std::stop_token stop);

    PortalScreenOptions options_;
    ConsentToken token_;
    mutable std::mutex mu_;
    std::condition_variable_any idle_cv_;
    std::shared_ptr<PortalBus> bus_;
    std::unique_ptr<Stream> stream_;
    // Whether a stream is open, read without the lock (which a pending consent dialog holds).
    std::atomic<bool> streaming_{false};
    std::chrono::steady_clock::time_point last_use_;
    std::jthread idle_closer_;
};

// Whether every pixel is black: what a screen that shares no picture sends.
bool all_black(const RgbaImage& image);

}  // namespace ruvo::platform
