#pragma once
// Where the pet window's parts lie in physical pixels at a monitor's scale: the window is
// sized and placed by the motion engine in logical pixels, Windows takes physical ones, and
// the sprites are scaled by whole numbers only so that their pixels stay crisp.

#include "platform/geometry.hpp"
#include "platform/pet_scene.hpp"

namespace ruvo::platform::win {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool contains(int px, int py) const {
        return px >= x && px < right() && py >= y && py < bottom();
    }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A logical coordinate or length in physical pixels (nearest whole pixel).
int to_physical(double logical, double scale);
// A physical coordinate in logical pixels.
double to_logical(int physical, double scale);
// The window's physical size for a logical size.
PhysicalSize physical_size(double logical_width, double logical_height, double scale);

// The whole factor the sprite frames are drawn at: the largest that does not exceed the
// look's own (2 at 100 %), and never below 1.
int sprite_factor(double scale);
// A logical rectangle of the scene in the window's physical pixels.
PixelRect to_pixels(const PetRect& logical, double scale);
// The cat's box in a window of the given physical size.
PixelRect pet_box_pixels(PhysicalSize window, double scale);
// The sprite frame (frame_width x 64 at the whole factor), bottom-centred in the box.
PixelRect sprite_pixels(const PixelRect& box, int frame_width, double scale);

// Where the chat window goes: above the pet window, its right edge on the pet's, kept inside
// the work area (physical pixels); when there is no room above it, it covers the top of the
// area instead, and it never grows beyond the area.
PixelRect chat_placement(const PixelRect& pet_window, PhysicalSize chat,
                         const PixelRect& work_area);

}  // namespace ruvo::platform::win
