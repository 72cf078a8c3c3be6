#pragma once
// Where the rectangles an application reports over the accessibility bus are on the screen.
//
// Toolkits differ: GTK3, Qt and Chromium report screen coordinates; GTK4 reports every
// rectangle relative to its window whatever coordinate type is asked for. Toolkits that
// scale (GDK_SCALE) report logical pixels, while the pointer and the screen capture work
// in physical ones. A Placement turns what one window's application reports into physical
// screen pixels, using the window as the window system knows it where it tells.

#include <optional>
#include <string>

#include "platform/accessibility.hpp"
#include "platform/window_directory.hpp"

namespace ruvo::platform {

// What the application says of its top-level window.
struct ReportedFrame {
    std::string toolkit;           // the Application interface's ToolkitName, e.g. "GTK", "Qt"
    std::string version;           // its Version, e.g. "4.8.3"
    std::optional<UiRect> screen;  // extents asked for in screen coordinates
    std::optional<UiRect> window;  // extents asked for in window coordinates
};

struct Placement {
    double scale = 1.0;  // physical pixels per reported pixel
    int offset_x = 0;    // added after scaling
    int offset_y = 0;
    // The toolkit never sets SHOWING on the window's descendants (GTK4): being shown is
    // judged from VISIBLE and the rectangle instead.
    bool showing_unset = false;
    std::optional<UiRect> window;  // the window's content on screen, physical pixels
    // Rectangles are asked for in window coordinates: the toolkit answers in those whatever
    // is asked, and GTK 4 complains on its standard error at every request for screen ones.
    bool window_coordinates = false;
    // False when the window's place on the screen is not known (a Wayland window, which the
    // X server does not hold): the rectangles are then the window's own.
    bool on_screen = true;

    UiRect to_screen(const UiRect& reported) const;
};

// Whether the toolkit gives every rectangle relative to its window (GTK 4).
bool reports_window_coordinates(const std::string& toolkit, const std::string& version);

// The placement of a window from what its application reports and, when the X window was
// found, the server's view of it. Without the server's view, reported coordinates are
// taken as screen pixels.
Placement place_window(const ReportedFrame& frame, const std::optional<ServerWindow>& server);

// The placement of a window of a Wayland session that is no X11 one: its rectangles are
// asked for relative to the window, and nobody knows where it is on the screen.
Placement place_wayland_window(const ReportedFrame& frame);

// Off-screen as the tools mean it: not SHOWING where the toolkit sets that state; where it
// does not, not VISIBLE or not meeting the window with some area.
bool judged_offscreen(const Placement& placement, bool showing, bool visible,
                      const std::optional<UiRect>& screen_rect);

}  // namespace ruvo::platform
