#pragma once
// Where a Wayland desktop's points lie at an output scale other than 1. The compositor lays its
// outputs out in logical units; a picture of an output has its pixels, the logical size times
// its scale (2, or 1.5 where the compositor scales by fractions). The desktop's points that
// RUVO's tools use are the layout's logical units times the first output's scale, so that the
// first output's pixels, which the model sees, are desktop points one for one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"

namespace ruvo::platform {

// An output as the compositor announces it.
struct WaylandOutput {
    std::string name;
    double x = 0, y = 0;           // in the layout, logical units
    double width = 0, height = 0;  // logical size
    int pixel_width = 0, pixel_height = 0;
    // Pixels per logical unit (1 when the logical size is not known).
    double scale() const;
};

// The output's place and size as a monitor of the desktop: its position in desktop points at
// `desktop_scale` (the first output's scale), its size in its own pixels.
MonitorInfo monitor_of(const WaylandOutput& output, double desktop_scale);

// The outputs as monitors, in the compositor's order, at the first one's scale.
std::vector<MonitorInfo> monitors_of(const std::vector<WaylandOutput>& outputs);

// Absolute pointer motion over the whole layout (what a wlroots virtual pointer sends): the
// point and the layout's extent in eighths of a logical unit, so that a fractional scale still
// lands on the pixel asked for.
struct LayoutMotion {
    std::uint32_t x = 0, y = 0, x_extent = 0, y_extent = 0;
};

// The motion to the desktop point `x`,`y`; nothing when the point is on no output.
std::optional<LayoutMotion> layout_motion(const std::vector<WaylandOutput>& outputs, double x,
                                          double y);

// A point of a screen-sharing stream's picture (its pixels, 0,0 at its corner) in the stream's
// own coordinates, which are its logical size (what absolute motion on the stream takes).
// `logical` may be 0 x 0 when the desktop gave none: the picture's pixels are taken as they are.
struct StreamPoint {
    double x = 0, y = 0;
};
StreamPoint stream_point(PhysicalSize logical, PhysicalSize pixels, double x, double y);

// The point as absolute motion on the stream: in its logical units, or in its pixels where the
// desktop places the motion in those (`in_pixels`, GNOME's). Nothing where the portal refuses
// it: it takes positions inside the stream's logical size only, so on a desktop that reads them
// as pixels the part of a scaled monitor beyond that size cannot be reached.
std::optional<StreamPoint> stream_motion(PhysicalSize logical, PhysicalSize pixels, bool in_pixels,
                                         double x, double y);

}  // namespace ruvo::platform
