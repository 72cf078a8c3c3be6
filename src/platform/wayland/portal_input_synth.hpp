#pragma once
// Pointer and keyboard of a Wayland desktop through the RemoteDesktop portal. The pointer moves
// in absolute coordinates on the session's own screen stream, so that a point of the picture is
// the point the pointer goes to. The user is asked when input is first needed; the session then
// stays open for the program's run, and where the portal can keep the consent (version 2 and
// later) it is kept as a restore token.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/input_synth.hpp"
#include "platform/wayland/consent_token.hpp"
#include "platform/wayland/seat_keymap.hpp"

namespace ruvo::platform {

class PortalBus;
class PipeWireFrames;
}  // namespace ruvo::platform

typedef struct _GVariant GVariant;

namespace ruvo::platform {

struct PortalInputOptions {
    std::filesystem::path token_file;  // empty: consent for this run only
    std::chrono::milliseconds consent_wait{std::chrono::minutes(2)};
    // The desktop takes absolute motion in the stream's pixels rather than in its logical
    // size, as GNOME's mutter does (at a scale other than 1 the two differ).
    bool motion_in_stream_pixels = false;
};

class PortalInputSynth final : public InputSynth {
  public:
    explicit PortalInputSynth(PortalInputOptions options);
    ~PortalInputSynth() override;
    std::string name() const override { return "RemoteDesktop portal"; }
    util::Result<std::unique_ptr<InputSession>> open() override;

    // Whether consent is at hand (a session open or a restore token kept); answers at once,
    // also while a consent dialog waits for the user.
    bool consent_given() const;

  private:
    friend class PortalInputSession;
    util::Result<void> start_locked(const std::optional<std::string>& restore);
    util::Result<void> ensure_locked();
    void end_locked();
    // One notification on the open session; a failure ends the session (the user may have
    // stopped it), so that the next input asks again.
    util::Result<void> notify(const char* method, GVariant* args_after_options);

    PortalInputOptions options_;
    ConsentToken token_;
    mutable std::mutex mu_;
    std::shared_ptr<PortalBus> bus_;
    std::string session_;
    std::atomic<bool> in_session_{false};  // session_ is set, read without the lock
    std::uint32_t devices_ = 0;
    std::uint32_t stream_ = 0;
    bool has_stream_ = false;
    PhysicalPoint stream_position_;  // as the desktop gave it, in its logical units
    PhysicalSize stream_logical_;    // 0 x 0 when the desktop gave none
    PhysicalSize stream_pixels_;     // its pictures' size, 0 x 0 before the first
    std::optional<PhysicalPoint> last_pointer_;
    std::optional<SeatKeymap> layout_;        // the desktop's layout, when it could be read
    std::unique_ptr<PipeWireFrames> frames_;  // the stream read, so that the desktop runs it
};

}  // namespace ruvo::platform
