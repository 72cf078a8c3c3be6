#pragma once
// The compositor's outputs as a Wayland client sees them: where each sits in the layout, its
// logical size and its size in pixels (xdg-output where the compositor offers it, else the
// output's whole-number scale).

#include <vector>

#include "platform/geometry.hpp"
#include "platform/wayland/output_scale.hpp"
#include "util/result.hpp"

struct wl_display;

namespace ruvo::platform {

// The outputs of the compositor at `display` (connected and left to the caller), in the order
// the compositor announced them.
util::Result<std::vector<WaylandOutput>> wayland_layout(wl_display* display);

// The same as monitors of the desktop (see output_scale.hpp).
util::Result<std::vector<MonitorInfo>> wayland_outputs(wl_display* display);

// The monitors through a connection of its own to the session's compositor.
util::Result<std::vector<MonitorInfo>> wayland_outputs();

}  // namespace ruvo::platform
