#pragma once
// Triangle-filter resampling of 8-bit RGBA pictures, as see_screen shrinks screenshots.
//
// The filter is the tent 1 - |t| on pixel centres, widened by the reduction factor when
// shrinking (so every source pixel counts, as in stb's and Pillow's triangle/bilinear
// filters), with the edge pixels repeated beyond the border (nothing wraps round). It is
// separable: each output row is first blended from whole source rows, then each output pixel
// from that row's pixels, both passes with precomputed 14-bit integer weights that sum to
// exactly 1, so a flat colour stays exact and results stay within one step of the exact
// filter. All four channels are filtered alike (the alpha is not premultiplied).

#include "platform/screen_capture.hpp"

namespace ruvo::tools {

// `src` resampled to width x height (each at least 1).
platform::RgbaImage resize_rgba(const platform::RgbaImage& src, int width, int height);

namespace detail {
// The same computation without SIMD instructions; resize_rgba gives identical bytes.
platform::RgbaImage resize_rgba_portable(const platform::RgbaImage& src, int width, int height);
}  // namespace detail

}  // namespace ruvo::tools
