#pragma once
// The accessibility tree of the active window, read over the AT-SPI2 bus.

#include <mutex>
#include <optional>
#include <string>

#include "platform/accessibility.hpp"

namespace ruvo::platform {

class AtspiAccessibility final : public Accessibility {
  public:
    util::Result<UiWindow> foreground_window(int max_depth) override;
    util::Result<std::optional<UiElement>> focused_element() override;

  private:
    util::Result<void> ensure_init();
    std::mutex mu_;  // libatspi keeps process-wide state; one walk at a time
    bool ready_ = false;
    std::optional<std::string> init_error_;
};

}  // namespace ruvo::platform
