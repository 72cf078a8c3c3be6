#include "platform/null/null_facilities.hpp"

#include "util/log.hpp"

namespace ruvo::platform {
namespace {
const util::Error kNoWindow("no window (running headless)");
const util::Error kNoDisplay("no display");
}  // namespace

util::Result<void> NullWindowShell::run(const WindowConfig&, std::function<void()> setup) {
    if (setup) setup();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return quit_; });
    return {};
}

void NullWindowShell::quit() {
    {
        std::lock_guard lock(mu_);
        quit_ = true;
    }
    cv_.notify_all();
}

util::Result<PhysicalPoint> NullWindowShell::outer_position() {
    return kNoWindow;
}
util::Result<PhysicalSize> NullWindowShell::outer_size() {
    return kNoWindow;
}
util::Result<void> NullWindowShell::set_position(double, double) {
    return kNoWindow;
}
util::Result<void> NullWindowShell::set_size(double, double) {
    return kNoWindow;
}
util::Result<void> NullWindowShell::show() {
    return kNoWindow;
}
util::Result<void> NullWindowShell::hide() {
    return kNoWindow;
}
util::Result<void> NullWindowShell::focus() {
    return kNoWindow;
}
util::Result<void> NullWindowShell::set_always_on_top(bool) {
    return kNoWindow;
}
util::Result<void> NullWindowShell::set_ignore_mouse_events(bool) {
    return kNoWindow;
}
util::Result<MonitorInfo> NullWindowShell::current_monitor() {
    return kNoDisplay;
}
util::Result<MonitorInfo> NullWindowShell::primary_monitor() {
    return kNoDisplay;
}
util::Result<PhysicalPoint> NullWindowShell::cursor_position() {
    return kNoDisplay;
}

util::Result<void> NullNotifier::notify(const std::string& title, const std::string&) {
    // The body may hold task text; the title is enough to show that one was due.
    util::log_info("ruvo_platform", "notification not shown", {{"title", title}});
    return util::Error("no notification service");
}

util::Result<void> NullHotkeyService::register_hotkey(const std::string&,
                                                      std::function<void(bool)>) {
    return util::Error(reason_);
}

util::Result<std::vector<MonitorInfo>> NullScreenCapture::monitors() {
    return util::Error("enumerate monitors: " + reason_);
}

util::Result<RgbaImage> NullScreenCapture::capture(const MonitorInfo&) {
    return util::Error("capture: " + reason_);
}

util::Result<std::unique_ptr<InputSession>> NullInputSynth::open() {
    return util::Error(reason_);
}

util::Result<UiWindow> NullAccessibility::foreground_window(int) {
    return util::Error("no accessibility bus (running headless)");
}

util::Result<std::optional<UiElement>> NullAccessibility::focused_element() {
    return util::Error("no accessibility bus (running headless)");
}

}  // namespace ruvo::platform
