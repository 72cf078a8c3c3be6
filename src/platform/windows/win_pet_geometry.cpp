#include "platform/windows/win_pet_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace ruvo::platform::win {

int to_physical(double logical, double scale) {
    return static_cast<int>(std::lround(logical * scale));
}

double to_logical(int physical, double scale) {
    return scale > 0 ? physical / scale : physical;
}

PhysicalSize physical_size(double logical_width, double logical_height, double scale) {
    return {std::max(1, to_physical(logical_width, scale)),
            std::max(1, to_physical(logical_height, scale))};
}

int sprite_factor(double scale) {
    // A hair of slack: 1.5 * 2 must be 3 whatever the dpi division left behind.
    return std::max(1, static_cast<int>(std::floor(kSpriteScale * scale + 1e-6)));
}

PixelRect to_pixels(const PetRect& r, double scale) {
    const int left = to_physical(r.x, scale);
    const int top = to_physical(r.y, scale);
    return {left, top, to_physical(r.right(), scale) - left, to_physical(r.bottom(), scale) - top};
}

PixelRect pet_box_pixels(PhysicalSize window, double scale) {
    return to_pixels(pet_box(window.width / scale, window.height / scale), scale);
}

PixelRect sprite_pixels(const PixelRect& box, int frame_width, double scale) {
    const int k = sprite_factor(scale);
    // The frame's slot is 80 px wide whatever the row's own frame width, as in the look.
    const int slot = 80 * k;
    const int w = frame_width * k;
    const int h = kPetFrameHeight * k;
    const int left = box.x + (box.width - slot) / 2;
    return {left, box.bottom() - h, w, h};
}

PixelRect chat_placement(const PixelRect& pet_window, PhysicalSize chat, const PixelRect& area) {
    const int w = std::min(chat.width, area.width);
    const int h = std::min(chat.height, area.height);
    int x = pet_window.right() - w;
    int y = pet_window.y - h;
    x = std::clamp(x, area.x, area.right() - w);
    y = std::clamp(y, area.y, area.bottom() - h);
    return {x, y, w, h};
}

}  // namespace ruvo::platform::win
