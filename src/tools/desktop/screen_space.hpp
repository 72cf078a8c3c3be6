#pragma once
// The one coordinate space of the desktop tools: the pixels of the picture that capture_screen
// and see_screen take of the first monitor, 0,0 at its top-left corner. move_mouse takes points
// in it, get_cursor_position reports them in it and read_ui's controls are kept in it, so a
// point seen in a capture is where a click lands. It is the screen space of a desktop whose
// first monitor sits at the origin, as the primary monitor does on some systems; an X screen
// can put its primary monitor elsewhere (at +640,0 beside a smaller one), and then every point
// of the desktop is shifted by that monitor's position on the way in and out. Points on other
// monitors lie outside the picture, negative where a monitor is left of or above it.

#include <cstdint>

#include "platform/geometry.hpp"
#include "platform/screen_capture.hpp"

namespace ruvo::tools {

// The first monitor's top-left corner on the desktop; 0,0 (the desktop's own points) when
// there is no screen or its monitors cannot be listed.
platform::PhysicalPoint picture_origin(platform::ScreenCapture* screen);

// A point of the picture as a desktop point, and back. Results beyond 32 bits are clamped.
platform::PhysicalPoint to_desktop(std::int64_t x, std::int64_t y, platform::PhysicalPoint origin);
platform::PhysicalPoint to_picture(std::int64_t x, std::int64_t y, platform::PhysicalPoint origin);

}  // namespace ruvo::tools
