#include "platform/self_excluded.hpp"

#include <algorithm>
#include <optional>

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

std::string ScreenWithoutSelf::name() const {
    return inner_->name() + ", without the pet window";
}

util::Result<std::vector<MonitorInfo>> ScreenWithoutSelf::monitors() {
    return inner_->monitors();
}

namespace {

// The part of `area` (physical pixels, root coordinates) inside `monitor`, as a monitor of its
// own to read; nothing when they do not meet.
std::optional<MonitorInfo> part_of(const MonitorInfo& monitor, PhysicalPoint at,
                                   PhysicalSize size) {
    const int left = std::max(monitor.position.x, at.x);
    const int top = std::max(monitor.position.y, at.y);
    const int right = std::min(monitor.position.x + monitor.size.width, at.x + size.width);
    const int bottom = std::min(monitor.position.y + monitor.size.height, at.y + size.height);
    if (right <= left || bottom <= top) return std::nullopt;
    MonitorInfo part = monitor;
    part.position = {left, top};
    part.size = {right - left, bottom - top};
    return part;
}

}  // namespace

util::Result<RgbaImage> ScreenWithoutSelf::capture(const MonitorInfo& monitor) {
    // Best: composed from what lies beneath the window, nothing on screen changing.
    if (const NativeWindow id = shell_->native_id()) {
        auto composed = inner_->capture_without(monitor, id);
        if (composed) return composed;
        util::log_debug("self_excluded", "hiding the window for the read instead",
                        {{"why", composed.error().message}});
    }
    // Otherwise the screen is read with the window on it, and then, hidden for as short a
    // while as can be, only the part the window covers, which is pasted in.
    auto at = shell_->outer_position();
    auto size = shell_->outer_size();
    const auto first = at && size ? part_of(monitor, *at, *size) : std::nullopt;
    if (at && size && !first) return inner_->capture(monitor);  // not on this monitor
    if (!first) {
        // Where the window is cannot be told: hidden for the whole read.
        const bool hidden = shell_->set_hidden_from_capture(true).ok();
        auto image = inner_->capture(monitor);
        if (hidden) (void)shell_->set_hidden_from_capture(false);
        return image;
    }
    auto image = inner_->capture(monitor);
    if (!image) return image;
    // A walking cat may have moved during the read: the part covers where it was and is.
    auto part = first;
    if (auto now_at = shell_->outer_position(); now_at) {
        if (auto now = part_of(monitor, *now_at, *size)) {
            const int right =
                std::max(part->position.x + part->size.width, now->position.x + now->size.width);
            const int bottom =
                std::max(part->position.y + part->size.height, now->position.y + now->size.height);
            part->position = {std::min(part->position.x, now->position.x),
                              std::min(part->position.y, now->position.y)};
            part->size = {right - part->position.x, bottom - part->position.y};
        }
    }
    if (!shell_->set_hidden_from_capture(true).ok()) return image;
    auto beneath = inner_->capture(*part);
    (void)shell_->set_hidden_from_capture(false);
    if (!beneath) return beneath.error();
    if (beneath->width != part->size.width || beneath->height != part->size.height ||
        image->width != monitor.size.width || image->height != monitor.size.height)
        return util::Error("the screen changed size while it was read");
    const int dx = part->position.x - monitor.position.x;
    const int dy = part->position.y - monitor.position.y;
    const std::size_t row = static_cast<std::size_t>(part->size.width) * 4;
    for (int y = 0; y < part->size.height; ++y) {
        std::copy_n(
            beneath->pixels.data() + static_cast<std::size_t>(y) * row, row,
            image->pixels.data() + (static_cast<std::size_t>(dy + y) * image->width + dx) * 4);
    }
    return image;
}

InputPastSelf::InputPastSelf(std::shared_ptr<InputSynth> inner, std::shared_ptr<WindowShell> shell)
    : inner_(std::move(inner)), shell_(std::move(shell)) {}

std::string InputPastSelf::name() const {
    return inner_->name() + ", past the pet window";
}

util::Result<std::unique_ptr<InputSession>> InputPastSelf::open() {
    auto session = inner_->open();
    if (!session) return session.error();
    return std::unique_ptr<InputSession>(
        std::make_unique<SessionPastSelf>(std::move(*session), shell_));
}

}  // namespace ruvo::platform
