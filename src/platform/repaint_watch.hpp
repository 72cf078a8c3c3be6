#pragma once
// Tells when the screen shows a change over a rectangle. The pet window's shell uses it to
// have the screen read as soon as it no longer shows the pet, instead of waiting a fixed while;
// it is handed one by the back ends of a session whose screen can be read back that way, and
// waits the fixed while where there is none.

#include <chrono>

namespace ruvo::platform {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class RepaintWatch {
  public:
    virtual ~RepaintWatch() = default;
    // Remembers what the screen shows over `area` (screen coordinates, physical pixels); call
    // right before making the change.
    virtual void arm(const ScreenRect& area) = 0;
    // Waits until the screen over the armed area differs from what was remembered, at most
    // `limit`; true when it did.
    virtual bool wait_for_change(std::chrono::milliseconds limit) = 0;
};

}  // namespace ruvo::platform
