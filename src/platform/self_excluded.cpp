#include "platform/self_excluded.hpp"

#include "util/log.hpp"

namespace ruvo::platform {
namespace {

class SessionPastSelf final : public InputSession {
  public:
    SessionPastSelf(std::unique_ptr<InputSession> inner, std::shared_ptr<WindowShell> shell)
        : inner_(std::move(inner)), shell_(std::move(shell)) {
        passing_ = shell_->set_pointer_passthrough(true).ok();
    }
    ~SessionPastSelf() override {
        // Keys still held are released (by the inner session) before the shape comes back.
        inner_.reset();
        if (passing_) (void)shell_->set_pointer_passthrough(false);
    }

    util::Result<PhysicalPoint> cursor_position() override { return inner_->cursor_position(); }
    util::Result<void> move_to(int x, int y) override { return inner_->move_to(x, y); }
    util::Result<void> click(MouseButton button) override { return inner_->click(button); }
    util::Result<void> scroll(int vertical, int horizontal) override {
        return inner_->scroll(vertical, horizontal);
    }
    util::Result<void> type_text(std::string_view text) override {
        if (auto r = focus_elsewhere(); !r) return r;
        return inner_->type_text(text);
    }
    util::Result<void> key_down(const SynthKey& key) override {
        if (auto r = focus_elsewhere(); !r) return r;
        return inner_->key_down(key);
    }
    util::Result<void> key_up(const SynthKey& key) override { return inner_->key_up(key); }

  private:
    util::Result<void> focus_elsewhere() {
        if (focused_) return {};
        focused_ = true;
        if (auto r = shell_->yield_focus(); !r)
            return util::Error("cannot type into another window: " + r.error().message, r.error());
        return {};
    }

    std::unique_ptr<InputSession> inner_;
    std::shared_ptr<WindowShell> shell_;
    bool passing_ = false;
    bool focused_ = false;
};

}  // namespace

ScreenWithoutSelf::ScreenWithoutSelf(std::shared_ptr<ScreenCapture> inner,
                                     std::shared_ptr<WindowShell> shell)
    : inner_(std::move(inner)), shell_(std::move(shell)) {}

util::Result<std::vector<MonitorInfo>> ScreenWithoutSelf::monitors() {
    return inner_->monitors();
}

util::Result<RgbaImage> ScreenWithoutSelf::capture(const MonitorInfo& monitor) {
    // Best: composed from what lies beneath the window, nothing on screen changing.
    if (const unsigned long id = shell_->native_id(); id != 0) {
        auto composed = inner_->capture_without(monitor, id);
        if (composed) return composed;
        util::log_debug("self_excluded", "hiding the window for the read instead",
                        {{"why", composed.error().message}});
    }
    const bool hidden = shell_->set_hidden_from_capture(true).ok();
    auto image = inner_->capture(monitor);
    if (hidden) (void)shell_->set_hidden_from_capture(false);
    return image;
}

InputPastSelf::InputPastSelf(std::shared_ptr<InputSynth> inner, std::shared_ptr<WindowShell> shell)
    : inner_(std::move(inner)), shell_(std::move(shell)) {}

util::Result<std::unique_ptr<InputSession>> InputPastSelf::open() {
    auto session = inner_->open();
    if (!session) return session.error();
    return std::unique_ptr<InputSession>(
        std::make_unique<SessionPastSelf>(std::move(*session), shell_));
}

}  // namespace ruvo::platform
