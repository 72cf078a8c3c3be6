#pragma once
// What the window system holds of a process's top-level windows: their titles and where they
// are on the screen. An X server tells this of every client (on an X11 desktop, and of the X11
// programs of a Wayland session through XWayland); a Wayland compositor tells no client about
// another's windows, so there a session has a directory only for its X11 programs, or none.

#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"

namespace ruvo::platform {

// A client window as the window system knows it, physical pixels.
struct ServerWindow {
    UiRect rect;  // the whole window, screen coordinates
    // Invisible margins the toolkit draws around its frame (shadows, resize borders), as
    // left, top, right and bottom widths; absent when the toolkit tells none.
    std::optional<UiRect> margins;
};

struct TitledWindow {
    std::string title;
    ServerWindow window;
};

class WindowDirectory {
  public:
    virtual ~WindowDirectory() = default;
    // The shown top-level windows of process `pid`, in stacking order from the bottom; empty
    // when the window system holds none of them (or cannot be reached now).
    virtual std::vector<TitledWindow> windows_of(int pid) = 0;
};

}  // namespace ruvo::platform
