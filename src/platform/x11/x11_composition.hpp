#pragma once
// What the screen would show without one top-level window. Under a compositing manager every
// top-level window keeps its contents off screen (XComposite), so what lies beneath a window
// can be composed from the others' contents and the desktop background, leaving the screen
// exactly as it is: nothing the user sees changes while the agent reads it.

#include <X11/Xlib.h>

#include "platform/screen_capture.hpp"
#include "util/result.hpp"

namespace ruvo::platform {

// In `shot` (the root window read over `area`, RGBA rows), repaints every pixel the top-level
// window holding `window` draws on with what lies beneath it: the other windows, in their
// stacking order, over the desktop background. Fails, leaving `shot` as it was, when the
// display cannot tell what lies beneath: no compositing manager, a window whose contents are
// not kept off screen, or a part of the desktop with nothing on it and no background picture.
util::Result<void> paint_beneath(Display* display, Window window, const MonitorInfo& area,
                                 RgbaImage& shot);

}  // namespace ruvo::platform
