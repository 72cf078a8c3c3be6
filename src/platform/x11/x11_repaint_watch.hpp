#pragma once
// Tells when the screen shows a change over a rectangle: the rectangle is read from the root
// window (as any screenshot sees it, whichever way the compositor draws) before the change and
// then again until it differs. Used to read the whole screen as soon as a change to our own
// window is on it, instead of waiting a fixed while. A connection of its own leaves the
// toolkit's event queue alone.

#include <chrono>
#include <string>

namespace ruvo::platform {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class X11RepaintWatch {
  public:
    X11RepaintWatch();
    ~X11RepaintWatch();
    X11RepaintWatch(const X11RepaintWatch&) = delete;
    X11RepaintWatch& operator=(const X11RepaintWatch&) = delete;

    bool usable() const { return display_ != nullptr; }
    // Remembers what the screen shows over `area` (root coordinates, physical pixels); call
    // right before making the change.
    void arm(const ScreenRect& area);
    // Waits until the screen over the armed area differs from what was remembered, at most
    // `limit`; true when it did.
    bool wait_for_change(std::chrono::milliseconds limit);

  private:
    std::string read_area() const;

    void* display_ = nullptr;  // Display*
    ScreenRect area_;
    std::string before_;
};

}  // namespace ruvo::platform
