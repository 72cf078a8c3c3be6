/*
 * Turns a monitor's physical rectangle into logical pixels, preferring the window's current
 * monitor over the primary one.
 */
#include "pet/screen_bounds.hpp"

namespace ruvo::pet {

ScreenBounds bounds_of(const platform::MonitorInfo& m) {
    const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
    ScreenBounds b;
    b.scale = s;
    b.left = m.position.x / s;
    b.right = (m.position.x + m.size.width) / s;
    // Height 1080 at y 0 with scale 1.5 gives 720 - 10 = 710.
    b.floor = (m.position.y + m.size.height) / s - 10.0;
    return b;
}

std::optional<ScreenBounds> screen_bounds(platform::WindowShell& shell) {
    if (auto m = shell.current_monitor()) return bounds_of(*m);
    if (auto m = shell.primary_monitor()) return bounds_of(*m);
    return std::nullopt;
}

}  // namespace ruvo::pet
