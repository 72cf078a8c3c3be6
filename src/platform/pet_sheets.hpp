#pragma once
// The cat's sprite sheets for a window that draws the cat itself: the page's own PNG files,
// embedded at build time, one per animation sheet.

#include <cstddef>

#include "platform/pet_scene.hpp"

namespace ruvo::platform {

struct PngBytes {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The PNG file of `sheet`.
PngBytes pet_sheet_png(PetSheet sheet);

}  // namespace ruvo::platform
