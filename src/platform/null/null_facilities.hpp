#pragma once
// No window: `run` calls the set-up step and blocks until `quit`. Window operations and
// display queries fail with "no window" / "no display".

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

#include "platform/accessibility.hpp"
#include "platform/hotkey_service.hpp"
#include "platform/input_synth.hpp"
#include "platform/notifier.hpp"
#include "platform/screen_capture.hpp"
#include "platform/window_shell.hpp"

namespace ruvo::platform {

class NullWindowShell final : public WindowShell {
  public:
    // `why` there is no window, for the facilities line: "none (headless)".
    explicit NullWindowShell(std::string why = "headless") : why_(std::move(why)) {}
    std::string name() const override { return "none (" + why_ + ")"; }
    util::Result<void> run(const WindowConfig& config, std::function<void()> setup) override;
    void quit() override;
    void post(std::function<void()> fn) override { fn(); }

    bool has_window() const override { return false; }
    util::Result<PhysicalPoint> outer_position() override;
    util::Result<PhysicalSize> outer_size() override;
    util::Result<void> set_position(double, double) override;
    util::Result<void> set_size(double, double) override;
    util::Result<void> show() override;
    util::Result<void> hide() override;
    util::Result<void> focus() override;
    util::Result<void> set_always_on_top(bool) override;
    util::Result<void> set_ignore_mouse_events(bool) override;
    util::Result<MonitorInfo> current_monitor() override;
    util::Result<MonitorInfo> primary_monitor() override;
    util::Result<PhysicalPoint> cursor_position() override;

  private:
    std::string why_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool quit_ = false;
};

class NullNotifier final : public Notifier {
  public:
    std::string name() const override { return "none"; }
    util::Result<void> notify(const std::string& title, const std::string& body) override;
};

class NullHotkeyService final : public HotkeyService {
  public:
    // `reason`: why there are none, the registration's error.
    explicit NullHotkeyService(std::string reason = "global shortcuts need a display")
        : reason_(std::move(reason)) {}
    std::string name() const override { return "none"; }
    util::Result<void> register_hotkey(const std::string& accelerator,
                                       std::function<void(bool)> handler) override;

  private:
    std::string reason_;
};

class NullScreenCapture final : public ScreenCapture {
  public:
    // `reason`: why there is no screen to capture, for the tools' errors.
    explicit NullScreenCapture(std::string reason = "no display") : reason_(std::move(reason)) {}
    std::string name() const override { return "none"; }
    util::Result<std::vector<MonitorInfo>> monitors() override;
    util::Result<RgbaImage> capture(const MonitorInfo& monitor) override;

  private:
    std::string reason_;
};

class NullInputSynth final : public InputSynth {
  public:
    // `reason`: why no input can be sent, for the tools' errors.
    explicit NullInputSynth(std::string reason = "synthetic input needs a display")
        : reason_(std::move(reason)) {}
    std::string name() const override { return "none"; }
    util::Result<std::unique_ptr<InputSession>> open() override;

  private:
    std::string reason_;
};

class NullAccessibility final : public Accessibility {
  public:
    std::string name() const override { return "none"; }
    util::Result<UiWindow> foreground_window(int max_depth) override;
    util::Result<std::optional<UiElement>> focused_element() override;
};

}  // namespace ruvo::platform
