#include "platform/headless/headless_shell.hpp"

#include "util/log.hpp"

namespace ruvo::platform {
namespace {
const util::Error kNoWindow("no window (running headless)");
const util::Error kNoDisplay("no display");
}  // namespace

// Set-up runs before the mutex is taken, so it may call `quit` itself without deadlock; the flag
// is then already set and the wait returns at once. The window configuration is ignored, and the
// result is success however the wait ended.
util::Result<void> HeadlessShell::run(const WindowConfig&, std::function<void()> setup) {
    if (setup) setup();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return quit_; });
    return {};
}

void HeadlessShell::quit() {
    {
        // Setting the flag under the mutex keeps it from slipping between the waiter's check and
        // its sleep, where the wake-up would be lost.
        std::lock_guard lock(mu_);
        quit_ = true;
    }
    cv_.notify_all();
}

util::Result<PhysicalPoint> HeadlessShell::outer_position() {
    return kNoWindow;
}
util::Result<PhysicalSize> HeadlessShell::outer_size() {
    return kNoWindow;
}
util::Result<void> HeadlessShell::set_position(double, double) {
    return kNoWindow;
}
util::Result<void> HeadlessShell::set_size(double, double) {
    return kNoWindow;
}
util::Result<void> HeadlessShell::show() {
    return kNoWindow;
}
util::Result<void> HeadlessShell::hide() {
    return kNoWindow;
}
util::Result<void> HeadlessShell::focus() {
    return kNoWindow;
}
util::Result<void> HeadlessShell::set_always_on_top(bool) {
    return kNoWindow;
}
util::Result<void> HeadlessShell::set_ignore_mouse_events(bool) {
    return kNoWindow;
}
util::Result<MonitorInfo> HeadlessShell::current_monitor() {
    return kNoDisplay;
}
util::Result<MonitorInfo> HeadlessShell::primary_monitor() {
    return kNoDisplay;
}
util::Result<PhysicalPoint> HeadlessShell::cursor_position() {
    return kNoDisplay;
}

util::Result<void> HeadlessNotifier::notify(const std::string& title, const std::string&) {
    // The body may hold task text; the title is enough to show that one was due.
    util::log_info("ruvo_platform", "notification not shown", {{"title", title}});
    return util::Error("no notification service");
}

// The handler is dropped here, so it is never called; the error is the caller's one sign of that.
util::Result<void> HeadlessHotkeys::register_hotkey(const std::string&, std::function<void(bool)>) {
    return util::Error("global shortcuts need a display");
}

util::Result<std::vector<MonitorInfo>> HeadlessScreen::monitors() {
    return util::Error("enumerate monitors: no display");
}

util::Result<RgbaImage> HeadlessScreen::capture(const MonitorInfo&) {
    return util::Error("capture: no display");
}

util::Result<std::unique_ptr<InputSession>> HeadlessInput::open() {
    return util::Error("synthetic input needs a display");
}

util::Result<UiWindow> HeadlessAccessibility::foreground_window(int) {
    return util::Error("no accessibility bus (running headless)");
}

// An error, not an empty optional, which would read as a working desktop with nothing focused.
util::Result<std::optional<UiElement>> HeadlessAccessibility::focused_element() {
    return util::Error("no accessibility bus (running headless)");
}

}  // namespace ruvo::platform
