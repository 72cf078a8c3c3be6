#include "tools/desktop/image_resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define RUVO_RESIZE_SSE2 1
#endif

namespace ruvo::tools {
namespace {

using platform::RgbaImage;

constexpr int kBits = 14;
constexpr int kOne = 1 << kBits;
constexpr int kHalf = 1 << (kBits - 1);

// The weights of one axis: for output i, `taps` weights starting at input index start[i].
// Every output has the same number of taps (padded with zero weights, the window moved
// inward so it never leaves the input), which is what lets the passes load pairs of taps.
struct Axis {
    int taps = 0;
    std::vector<int> start;
    std::vector<std::int16_t> weights;  // taps per output

    const std::int16_t* at(int i) const {
        return weights.data() + static_cast<std::size_t>(i) * taps;
    }
};

Axis axis_weights(int in, int out) {
    const double scale = static_cast<double>(in) / out;
    const double widen = std::max(scale, 1.0);  // the tent spans this many input pixels per side
    std::vector<int> lo(out), hi(out);
    std::vector<std::vector<double>> exact(out);
    int widest = 1;
    for (int o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale;  // in input coordinates, pixel centres at i + 0.5
        const int first = static_cast<int>(std::floor(centre - widen - 0.5));
        const int last = static_cast<int>(std::ceil(centre + widen - 0.5));
        // Beyond the border the edge pixel repeats: its weight gathers there.
        const int a = std::clamp(first, 0, in - 1);
        const int b = std::clamp(last, 0, in - 1);
        std::vector<double> w(static_cast<std::size_t>(b - a + 1), 0.0);
        for (int i = first; i <= last; ++i) {
            const double t = std::abs((i + 0.5 - centre) / widen);
            if (t < 1.0) w[static_cast<std::size_t>(std::clamp(i, 0, in - 1) - a)] += 1.0 - t;
        }
        // Drop zero weights at both ends.
        std::size_t s = 0, e = w.size();
        while (s + 1 < e && w[s] == 0.0) ++s;
        while (e - 1 > s && w[e - 1] == 0.0) --e;
        lo[o] = a + static_cast<int>(s);
        hi[o] = a + static_cast<int>(e) - 1;
        exact[o].assign(w.begin() + static_cast<std::ptrdiff_t>(s),
                        w.begin() + static_cast<std::ptrdiff_t>(e));
        widest = std::max(widest, hi[o] - lo[o] + 1);
    }

    Axis axis;
    axis.taps = std::min(widest + (widest & 1), in);  // even, for the pairwise SIMD passes
    axis.start.resize(out);
    axis.weights.assign(static_cast<std::size_t>(out) * axis.taps, 0);
    for (int o = 0; o < out; ++o) {
        const int start = std::min(lo[o], in - axis.taps);
        axis.start[o] = start;
        double total = 0;
        for (double w : exact[o]) total += w;
        std::int16_t* dst =
            axis.weights.data() + static_cast<std::size_t>(o) * axis.taps + (lo[o] - start);
        int sum = 0, biggest = 0;
        for (std::size_t k = 0; k < exact[o].size(); ++k) {
            dst[k] = static_cast<std::int16_t>(std::lround(exact[o][k] / total * kOne));
            sum += dst[k];
            if (dst[k] > dst[biggest]) biggest = static_cast<int>(k);
        }
        // Exactly one in total, so that a flat colour stays what it was.
        dst[biggest] = static_cast<std::int16_t>(dst[biggest] + (kOne - sum));
    }
    return axis;
}

std::uint8_t to_byte(std::int32_t acc) {
    return static_cast<std::uint8_t>(std::clamp(acc >> kBits, 0, 255));
}

// Output row y of the vertical pass: `bytes` bytes blended from the rows the axis names.
void blend_rows_portable(const std::uint8_t* src, std::size_t stride, const Axis& ax, int y,
                         std::uint8_t* dst, std::size_t bytes, std::vector<std::int32_t>& acc) {
    acc.assign(bytes, kHalf);
    const std::int16_t* w = ax.at(y);
    for (int k = 0; k < ax.taps; ++k) {
        if (w[k] == 0) continue;
        const std::uint8_t* row = src + static_cast<std::size_t>(ax.start[y] + k) * stride;
        const std::int32_t wk = w[k];
        for (std::size_t j = 0; j < bytes; ++j) acc[j] += wk * row[j];
    }
    for (std::size_t j = 0; j < bytes; ++j) dst[j] = to_byte(acc[j]);
}

// One row of the horizontal pass: `out` RGBA pixels from `row`.
void blend_pixels_portable(const std::uint8_t* row, const Axis& ax, int out, std::uint8_t* dst) {
    for (int x = 0; x < out; ++x, dst += 4) {
        const std::uint8_t* p = row + static_cast<std::size_t>(ax.start[x]) * 4;
        const std::int16_t* w = ax.at(x);
        std::int32_t r = kHalf, g = kHalf, b = kHalf, a = kHalf;
        for (int k = 0; k < ax.taps; ++k, p += 4) {
            r += w[k] * p[0];
            g += w[k] * p[1];
            b += w[k] * p[2];
            a += w[k] * p[3];
        }
        dst[0] = to_byte(r);
        dst[1] = to_byte(g);
        dst[2] = to_byte(b);
        dst[3] = to_byte(a);
    }
}

#ifdef RUVO_RESIZE_SSE2

// Two weights as one 32-bit lane, the order _mm_madd_epi16 pairs them with interleaved values.
__m128i weight_pair(const std::int16_t* w) {
    return _mm_set1_epi32(static_cast<std::int32_t>(
        static_cast<std::uint16_t>(w[0]) |
        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(w[1])) << 16)));
}

__m128i load32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

void blend_rows_sse2(const std::uint8_t* src, std::size_t stride, const Axis& ax, int y,
                     std::uint8_t* dst, std::size_t bytes, std::vector<std::int32_t>& acc) {
    const std::int16_t* w = ax.at(y);
    const std::uint8_t* first = src + static_cast<std::size_t>(ax.start[y]) * stride;
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(kHalf);
    std::size_t j = 0;
    for (; j + 16 <= bytes; j += 16) {
        __m128i a0 = half, a1 = half, a2 = half, a3 = half;
        for (int k = 0; k < ax.taps; k += 2) {
            const __m128i wp = weight_pair(w + k);
            const std::uint8_t* r = first + static_cast<std::size_t>(k) * stride + j;
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + stride));
            const __m128i lo = _mm_unpacklo_epi8(u, v);  // u0 v0 u1 v1 ... u7 v7
            const __m128i hi = _mm_unpackhi_epi8(u, v);
            a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wp));
            a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wp));
            a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wp));
            a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wp));
        }
        const __m128i w01 = _mm_packs_epi32(_mm_srai_epi32(a0, kBits), _mm_srai_epi32(a1, kBits));
        const __m128i w23 = _mm_packs_epi32(_mm_srai_epi32(a2, kBits), _mm_srai_epi32(a3, kBits));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm_packus_epi16(w01, w23));
    }
    if (j < bytes) {
        // The last few bytes of the row.
        acc.assign(bytes - j, kHalf);
        for (int k = 0; k < ax.taps; ++k) {
            const std::uint8_t* row = first + static_cast<std::size_t>(k) * stride + j;
            for (std::size_t i = 0; i < bytes - j; ++i) acc[i] += w[k] * row[i];
        }
        for (std::size_t i = 0; i < bytes - j; ++i) dst[j + i] = to_byte(acc[i]);
    }
}

void blend_pixels_sse2(const std::uint8_t* row, const Axis& ax, int out, std::uint8_t* dst) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(kHalf);
    for (int x = 0; x < out; ++x, dst += 4) {
        const std::uint8_t* p = row + static_cast<std::size_t>(ax.start[x]) * 4;
        const std::int16_t* w = ax.at(x);
        __m128i acc = half;
        for (int k = 0; k < ax.taps; k += 2, p += 8) {
            // r0 r1 g0 g1 b0 b1 a0 a1 as 16-bit values, times w0 w1 pairwise.
            const __m128i both = _mm_unpacklo_epi8(load32(p), load32(p + 4));
            acc = _mm_add_epi32(acc,
                                _mm_madd_epi16(_mm_unpacklo_epi8(both, zero), weight_pair(w + k)));
        }
        acc = _mm_srai_epi32(acc, kBits);
        const __m128i px = _mm_packus_epi16(_mm_packs_epi32(acc, acc), zero);
        const std::int32_t v = _mm_cvtsi128_si32(px);
        std::memcpy(dst, &v, 4);
    }
}

#endif

RgbaImage resize(const RgbaImage& src, int width, int height, bool simd) {
    RgbaImage out;
    out.width = std::max(1, width);
    out.height = std::max(1, height);
    if (src.width <= 0 || src.height <= 0 ||
        src.pixels.size() < static_cast<std::size_t>(src.width) * src.height * 4) {
        out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
        return out;
    }
    const Axis vert = axis_weights(src.height, out.height);
    const Axis horiz = axis_weights(src.width, out.width);
#ifdef RUVO_RESIZE_SSE2
    // The paired loads need an even number of taps (odd only when the input is smaller).
    simd = simd && vert.taps % 2 == 0 && horiz.taps % 2 == 0;
#else
    simd = false;
#endif

    // Each output row: first blended from whole source rows (the widest, most regular work),
    // then across that one row, while it is still in the cache.
    const std::size_t src_stride = static_cast<std::size_t>(src.width) * 4;
    std::vector<std::uint8_t> row(src_stride);
    std::vector<std::int32_t> acc;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * out.width * 4;
#ifdef RUVO_RESIZE_SSE2
        if (simd) {
            blend_rows_sse2(src.pixels.data(), src_stride, vert, y, row.data(), src_stride, acc);
            blend_pixels_sse2(row.data(), horiz, out.width, dst);
            continue;
        }
#endif
        blend_rows_portable(src.pixels.data(), src_stride, vert, y, row.data(), src_stride, acc);
        blend_pixels_portable(row.data(), horiz, out.width, dst);
    }
    return out;
}

}  // namespace

RgbaImage resize_rgba(const RgbaImage& src, int width, int height) {
    return resize(src, width, height, true);
}

namespace detail {
RgbaImage resize_rgba_portable(const RgbaImage& src, int width, int height) {
    return resize(src, width, height, false);
}
}  // namespace detail

}  // namespace ruvo::tools
