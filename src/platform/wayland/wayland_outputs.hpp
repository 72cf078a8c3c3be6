#pragma once
// The compositor's outputs as a Wayland client sees them: where each sits in the desktop and
// its current size in pixels.

#include <vector>

#include "platform/geometry.hpp"
#include "util/result.hpp"

struct wl_display;

namespace ruvo::platform {

// The outputs of the compositor at `display` (connected and left to the caller), in the order
// the compositor announced them.
util::Result<std::vector<MonitorInfo>> wayland_outputs(wl_display* display);

// The same through a connection of its own to the session's compositor.
util::Result<std::vector<MonitorInfo>> wayland_outputs();

}  // namespace ruvo::platform
