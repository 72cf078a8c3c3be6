/*
 * Converts between desktop points, logical layout units and stream coordinates. The first output's
 * scale is the divisor or multiplier for the whole desktop, so the monitor list and pointer motion
 * agree only when both are given the outputs in the same order. Points outside the target yield
 * nothing rather than being moved to its edge.
 */
#include "platform/wayland/output_scale.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ruvo::platform {
namespace {

constexpr double kSteps = 8.0;  // motion steps per logical unit

}  // namespace

double WaylandOutput::scale() const {
    // Falling back to 1 also keeps the scale above zero, which the divisions by it in
    // layout_motion rely on.
    if (width <= 0 || pixel_width <= 0) return 1.0;
    return pixel_width / width;
}

MonitorInfo monitor_of(const WaylandOutput& output, double desktop_scale) {
    MonitorInfo m;
    m.name = output.name;
    m.position = {static_cast<int>(std::lround(output.x * desktop_scale)),
                  static_cast<int>(std::lround(output.y * desktop_scale))};
    m.size = {output.pixel_width, output.pixel_height};
    m.scale_factor = output.scale();
    return m;
}

std::vector<MonitorInfo> monitors_of(const std::vector<WaylandOutput>& outputs) {
    std::vector<MonitorInfo> out;
    if (outputs.empty()) return out;
    const double desktop_scale = outputs.front().scale();
    for (const auto& o : outputs) out.push_back(monitor_of(o, desktop_scale));
    return out;
}

std::optional<LayoutMotion> layout_motion(const std::vector<WaylandOutput>& outputs, double x,
                                          double y) {
    if (outputs.empty()) return std::nullopt;
    const double desktop_scale = outputs.front().scale();
    const double lx = x / desktop_scale;
    const double ly = y / desktop_scale;
    double left = std::numeric_limits<double>::max(), top = left;
    double right = std::numeric_limits<double>::lowest(), bottom = right;
    bool on_one = false;
    for (const auto& o : outputs) {
        left = std::min(left, o.x);
        top = std::min(top, o.y);
        right = std::max(right, o.x + o.width);
        bottom = std::max(bottom, o.y + o.height);
        // Right and bottom edges are exclusive, so a point on the border between two side-by-side
        // outputs belongs to the right-hand one. Gaps inside the bounding box count as off-screen.
        on_one = on_one || (lx >= o.x && lx < o.x + o.width && ly >= o.y && ly < o.y + o.height);
    }
    if (!on_one) return std::nullopt;
    // The middle of the pixel asked for, so that rounding in the compositor keeps it there.
    const double half = 0.5 / desktop_scale;
    auto steps = [](double v) { return static_cast<std::uint32_t>(std::floor(v * kSteps)); };
    LayoutMotion m;
    // Measured from the layout's left edge, which may be negative, because the result is unsigned.
    // At scale 2 with left 0, x = 101 becomes 50.5 + 0.25 = 50.75 units, or 406 steps.
    m.x = steps(lx + half - left);
    m.y = steps(ly + half - top);
    m.x_extent = static_cast<std::uint32_t>(std::lround((right - left) * kSteps));
    m.y_extent = static_cast<std::uint32_t>(std::lround((bottom - top) * kSteps));
    // The added half pixel can carry a fractional point past the end: at scale 1 on a 1920-wide
    // layout, 1919.75 gives 15362 steps, cut to 15359.
    m.x = std::min(m.x, m.x_extent - 1);
    m.y = std::min(m.y, m.y_extent - 1);
    return m;
}

StreamPoint stream_point(PhysicalSize logical, PhysicalSize pixels, double x, double y) {
    if (logical.width <= 0 || logical.height <= 0 || pixels.width <= 0 || pixels.height <= 0)
        return {x, y};
    return {x * logical.width / pixels.width, y * logical.height / pixels.height};
}

std::optional<StreamPoint> stream_motion(PhysicalSize logical, PhysicalSize pixels, bool in_pixels,
                                         double x, double y) {
    // Passing the pixel size as the logical one makes the ratio 1, which leaves the point in
    // pixels.
    const StreamPoint at = stream_point(in_pixels ? pixels : logical, pixels, x, y);
    if (at.x < 0 || at.y < 0) return std::nullopt;
    // The logical size bounds both modes. With 1280 logical and 1920 pixels across, x = 1500
    // becomes 1000 and passes, but stays 1500 with `in_pixels` and is refused.
    const PhysicalSize bound = logical.width > 0 && logical.height > 0 ? logical : pixels;
    if (bound.width > 0 && bound.height > 0 && (at.x >= bound.width || at.y >= bound.height))
        return std::nullopt;
    return at;
}

}  // namespace ruvo::platform
