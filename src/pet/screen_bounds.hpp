#pragma once
// The strip of the screen the pet lives on, in logical pixels.

#include <optional>

#include "platform/window_shell.hpp"

namespace ruvo::pet {

struct ScreenBounds {
    double left = 0;
    double right = 0;
    double floor = 0;  // 10 px above the monitor's bottom edge
    double scale = 1;
};

ScreenBounds bounds_of(const platform::MonitorInfo& monitor);

// The monitor showing the window, else the primary one; nullopt when neither is known.
std::optional<ScreenBounds> screen_bounds(platform::WindowShell& shell);

}  // namespace ruvo::pet
