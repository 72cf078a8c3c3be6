/*
 * Moves points between the picture and the desktop by adding or subtracting the first monitor's
 * position, summed in 64 bits before clamping. With that monitor at 640,0, picture point 10,20
 * becomes desktop point 650,20, and the reverse call restores it.
 */
#include "tools/desktop/screen_space.hpp"

#include <algorithm>
#include <limits>

namespace ruvo::tools {
namespace {

int clamped(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

platform::PhysicalPoint picture_origin(platform::ScreenCapture* screen) {
    if (screen == nullptr) return {};
    // Listed afresh on each call, so code converting several points should fetch the origin once.
    auto monitors = screen->monitors();
    if (!monitors || monitors->empty()) return {};
    return monitors->front().position;
}

platform::PhysicalPoint to_desktop(std::int64_t x, std::int64_t y, platform::PhysicalPoint origin) {
    return {clamped(x + origin.x), clamped(y + origin.y)};
}

platform::PhysicalPoint to_picture(std::int64_t x, std::int64_t y, platform::PhysicalPoint origin) {
    return {clamped(x - origin.x), clamped(y - origin.y)};
}

}  // namespace ruvo::tools
