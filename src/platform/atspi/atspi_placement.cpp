#include "platform/atspi/atspi_placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ruvo::platform {
namespace {

int major_version(const std::string& version) {
    return std::atoi(version.c_str());
}

int width(const UiRect& r) {
    return r.right - r.left;
}
int height(const UiRect& r) {
    return r.bottom - r.top;
}

// Scale factors come in quarter steps (1, 1.25, 1.5, 2 ...); the measured ratio is off by
// the window's decorations, which toolkits count in or out of the frame as they please.
double snap_scale(double ratio) {
    if (!std::isfinite(ratio) || ratio < 1.0) return 1.0;
    return std::min(8.0, std::round(ratio * 4.0) / 4.0);
}

bool window_relative(const ReportedFrame& f, const std::optional<ServerWindow>& server) {
    if (reports_window_coordinates(f.toolkit, f.version)) return true;
    // Any other toolkit that answers a request for screen coordinates with window ones: its
    // frame sits at the origin either way while the X window does not.
    return server && f.screen && f.window && f.screen->left == 0 && f.screen->top == 0 &&
           f.window->left == 0 && f.window->top == 0 &&
           (server->rect.left != 0 || server->rect.top != 0);
}

}  // namespace

bool reports_window_coordinates(const std::string& toolkit, const std::string& version) {
    return toolkit == "GTK" && major_version(version) >= 4;
}

UiRect Placement::to_screen(const UiRect& r) const {
    auto x = [&](int v) { return static_cast<int>(std::lround(v * scale)) + offset_x; };
    auto y = [&](int v) { return static_cast<int>(std::lround(v * scale)) + offset_y; };
    return UiRect{x(r.left), y(r.top), x(r.right), y(r.bottom)};
}

Placement place_window(const ReportedFrame& frame, const std::optional<ServerWindow>& server) {
    Placement p;
    p.showing_unset = frame.toolkit == "GTK" && major_version(frame.version) >= 4;
    p.window_coordinates = window_relative(frame, server);
    const std::optional<UiRect>& reported = frame.screen ? frame.screen : frame.window;
    if (!server || !reported || width(*reported) <= 0 || height(*reported) <= 0) {
        p.window = reported;
        return p;
    }
    const UiRect& x_win = server->rect;
    const UiRect margins = server->margins.value_or(UiRect{});
    const int content_width = width(x_win) - margins.left - margins.right;
    p.scale = snap_scale(static_cast<double>(content_width) / width(*reported));
    const int scaled_width = static_cast<int>(std::lround(width(*reported) * p.scale));
    const int scaled_height = static_cast<int>(std::lround(height(*reported) * p.scale));
    if (window_relative(frame, server)) {
        // The frame's origin is where the window's content starts: past the margins the
        // toolkit announced or, without that announcement, past an even share of the space
        // the X window has around the frame.
        int left = margins.left;
        int top = margins.top;
        if (!server->margins) {
            left = std::max(0, (width(x_win) - scaled_width) / 2);
            top = std::max(0, (height(x_win) - scaled_height) / 2);
        }
        const int content_x = x_win.left + left;
        const int content_y = x_win.top + top;
        p.offset_x = content_x - static_cast<int>(std::lround(reported->left * p.scale));
        p.offset_y = content_y - static_cast<int>(std::lround(reported->top * p.scale));
        p.window =
            UiRect{content_x, content_y, content_x + scaled_width, content_y + scaled_height};
        return p;
    }
    p.window = p.to_screen(*reported);
    return p;
}

Placement place_wayland_window(const ReportedFrame& frame) {
    Placement p;
    p.showing_unset = frame.toolkit == "GTK" && major_version(frame.version) >= 4;
    p.window_coordinates = true;
    p.on_screen = false;
    p.window = frame.window;
    return p;
}

bool judged_offscreen(const Placement& placement, bool showing, bool visible,
                      const std::optional<UiRect>& r) {
    if (showing) return false;
    if (!placement.showing_unset || !visible || !r) return true;
    UiRect meet = *r;
    if (placement.window) {
        meet.left = std::max(meet.left, placement.window->left);
        meet.top = std::max(meet.top, placement.window->top);
        meet.right = std::min(meet.right, placement.window->right);
        meet.bottom = std::min(meet.bottom, placement.window->bottom);
    }
    return width(meet) <= 0 || height(meet) <= 0;
}

}  // namespace ruvo::platform
