#pragma once
// One see_screen encoding inside a benchmark loop, and the counters it leaves: the size of
// the JPEG sent, the step that produced it, and whether it stays within the byte limit.
#include <benchmark/benchmark.h>

#include <cstddef>

#include "platform/screen_capture.hpp"
#include "tools/desktop/screen_tools.hpp"

struct VisionEncodeRun {
    std::size_t bytes = 0;
    std::size_t step = 0;

    // Encodes `img` as see_screen does; on failure the benchmark is skipped with the error.
    bool encode(benchmark::State& state, const ruvo::platform::RgbaImage& img) {
        auto out = ruvo::tools::encode_for_vision(img);
        if (!out) {
            state.SkipWithError(out.error().message.c_str());
            return false;
        }
        bytes = out->jpeg.size();
        step = out->step + 1;
        benchmark::DoNotOptimize(out->jpeg.data());
        return true;
    }

    void report(benchmark::State& state) const {
        state.counters["jpeg_bytes"] = static_cast<double>(bytes);
        state.counters["step"] = static_cast<double>(step);
        state.counters["within_limit"] = bytes <= ruvo::tools::kJpegByteLimit ? 1 : 0;
    }
};
