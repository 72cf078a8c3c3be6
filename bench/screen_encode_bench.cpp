// Encoding a full-HD screenshot for the vision request: time per screenshot and the size
// of what is sent (must stay within 135,000 bytes, reported as counters).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "tools/desktop/screen_tools.hpp"
#include "vision_encode_run.hpp"

namespace {

// A desktop-like picture: flat panels, a gradient wallpaper and rows of "text" specks.
ruvo::platform::RgbaImage desktop_like(int w, int h) {
    ruvo::platform::RgbaImage img{w, h,
                                  std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            bool panel = x > w / 8 && x < w * 7 / 8 && y > h / 10 && y < h * 9 / 10;
            if (panel) {
                bool text_row = (y / 18) % 2 == 0 && (y % 18) > 4 && (x / 7) % 9 != 0;
                std::uint8_t v = text_row && rng() % 3 == 0 ? 30 : 245;
                p[0] = p[1] = p[2] = v;
            } else {
                p[0] = static_cast<std::uint8_t>(x * 255 / w);
                p[1] = static_cast<std::uint8_t>(y * 255 / h);
                p[2] = 160;
            }
            p[3] = 255;
        }
    }
    return img;
}

// Coarse noise everywhere (a photo wall, a video): too large for the first two steps, so all
// three are encoded.
ruvo::platform::RgbaImage noisy(int w, int h) {
    ruvo::platform::RgbaImage img{w, h,
                                  std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    std::mt19937 rng(11);
    constexpr int kBlock = 4;  // survives the shrinking, which would average finer noise away
    const int bw = (w + kBlock - 1) / kBlock;
    std::vector<std::uint32_t> blocks(static_cast<std::size_t>(bw) * ((h + kBlock - 1) / kBlock));
    for (auto& b : blocks) b = rng();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = blocks[static_cast<std::size_t>(y / kBlock) * bw + x / kBlock];
            std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(v >> 8);
            p[2] = static_cast<std::uint8_t>(v >> 16);
            p[3] = 255;
        }
    }
    return img;
}

void encode(benchmark::State& state, const ruvo::platform::RgbaImage& img) {
    VisionEncodeRun run;
    for (auto _ : state) {
        if (!run.encode(state, img)) return;
    }
    run.report(state);
}

void BM_EncodeForVision(benchmark::State& state) {
    encode(state, desktop_like(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
}
BENCHMARK(BM_EncodeForVision)
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

void BM_EncodeForVisionNoisy(benchmark::State& state) {
    encode(state, noisy(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))));
}
BENCHMARK(BM_EncodeForVisionNoisy)->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
