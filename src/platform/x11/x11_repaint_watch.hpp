#pragma once
// The repaint watch of an X11 desktop: the rectangle is read from the root window (as any
// screenshot sees it, whichever way the compositor draws) before the change and then again
// until it differs. A connection of its own leaves the toolkit's event queue alone.

#include <chrono>
#include <string>

#include "platform/repaint_watch.hpp"

namespace ruvo::platform {

class X11RepaintWatch final : public RepaintWatch {
  public:
    X11RepaintWatch();
    ~X11RepaintWatch() override;
    X11RepaintWatch(const X11RepaintWatch&) = delete;
    X11RepaintWatch& operator=(const X11RepaintWatch&) = delete;

    bool usable() const { return display_ != nullptr; }
    void arm(const ScreenRect& area) override;
    bool wait_for_change(std::chrono::milliseconds limit) override;

  private:
    std::string read_area() const;

    void* display_ = nullptr;  // Display*
    ScreenRect area_;
    std::string before_;
};

}  // namespace ruvo::platform
