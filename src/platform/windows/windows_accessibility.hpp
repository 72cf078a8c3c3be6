#pragma once
// The window in front and its controls, through UI Automation (CUIAutomation) where the system
// has it, else through MSAA (oleacc) with the same listing.

#include <windows.h>

#include <mutex>
#include <string>

#include "platform/accessibility.hpp"

namespace ruvo::platform {

class WindowsAccessibility final : public Accessibility {
  public:
    // `skip_own_windows`: RUVO's own windows (this process's) are never the window in front;
    // the one behind them is.
    explicit WindowsAccessibility(bool skip_own_windows = true);
    std::string name() const override;
    util::Result<UiWindow> foreground_window(int max_depth) override;
    util::Result<std::optional<UiElement>> focused_element() override;

  private:
    util::Result<HWND> window_in_front() const;

    bool skip_own_windows_;
    bool use_uia_ = false;
    std::string fallback_reason_;  // why MSAA is used
};

}  // namespace ruvo::platform
