// see_screen's own work on a real X screen (run it under Xvfb 1920x1080x24, see
// screen_encode_compare.sh): capture of the first monitor, the scale to the first step's
// size, the JPEG of that step, and all of it together as the tool does it. Target for the
// whole at 1920x1080: under 40 ms. Every repetition is one run, so with
// --benchmark_repetitions=N "min" is the best run and "median" the typical one, as the
// Pillow side of the comparison reports them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_screen_capture.hpp"
#include "tools/desktop/screen_tools.hpp"
#include "vision_encode_run.hpp"

namespace {

namespace fs = std::filesystem;
using ruvo::platform::RgbaImage;
using ruvo::tools::kJpegSteps;

ruvo::platform::X11ScreenCapture& screen() {
    static ruvo::platform::X11ScreenCapture s;
    return s;
}

fs::path shots_dir() {
    return fs::temp_directory_path() / ("ruvo-capture-bench-" + std::to_string(::getpid()));
}

// One capture shared by the scale and encode benchmarks; empty when there is no display.
const RgbaImage* captured() {
    static const std::optional<RgbaImage> img = []() -> std::optional<RgbaImage> {
        auto r = ruvo::tools::capture_first_monitor(screen(), shots_dir());
        if (!r) return std::nullopt;
        return std::move(*r);
    }();
    return img ? &*img : nullptr;
}

const RgbaImage* scaled() {
    static const std::optional<RgbaImage> img = []() -> std::optional<RgbaImage> {
        const RgbaImage* src = captured();
        if (!src) return std::nullopt;
        auto size = ruvo::tools::fit_within(src->width, src->height, kJpegSteps[0].max_side);
        return ruvo::tools::resize_image(*src, size.width, size.height);
    }();
    return img ? &*img : nullptr;
}

bool need_screen(benchmark::State& state) {
    if (captured()) return true;
    state.SkipWithError(
        "no X display to capture (run under xvfb-run -s \"-screen 0 1920x1080x24\")");
    return false;
}

double best(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// Capture as see_screen does it: create the folder, list the monitors, take the first.
void BM_Capture(benchmark::State& state) {
    if (!need_screen(state)) return;
    for (auto _ : state) {
        auto img = ruvo::tools::capture_first_monitor(screen(), shots_dir());
        if (!img) {
            state.SkipWithError(img.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(img->pixels.data());
    }
    state.counters["width"] = captured()->width;
    state.counters["height"] = captured()->height;
}

// The first step's scale (1920x1080 -> 1024x576).
void BM_Scale(benchmark::State& state) {
    if (!need_screen(state)) return;
    const RgbaImage& src = *captured();
    auto size = ruvo::tools::fit_within(src.width, src.height, kJpegSteps[0].max_side);
    for (auto _ : state) {
        auto out = ruvo::tools::resize_image(src, size.width, size.height);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.counters["width"] = size.width;
    state.counters["height"] = size.height;
}

// The first step's JPEG of the scaled picture.
void BM_Encode(benchmark::State& state) {
    if (!need_screen(state)) return;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto jpeg = ruvo::tools::encode_jpeg(*scaled(), kJpegSteps[0].quality);
        if (!jpeg) {
            state.SkipWithError(jpeg.error().message.c_str());
            return;
        }
        bytes = jpeg->size();
        benchmark::DoNotOptimize(jpeg->data());
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}

// Scale and encode as see_screen does them (all steps it needs).
void BM_ScaleEncode(benchmark::State& state) {
    if (!need_screen(state)) return;
    VisionEncodeRun run;
    for (auto _ : state) {
        if (!run.encode(state, *captured())) return;
    }
    run.report(state);
}

// Everything see_screen does before asking the model: capture, scale, encode.
void BM_SeeScreen(benchmark::State& state) {
    if (!need_screen(state)) return;
    VisionEncodeRun run;
    for (auto _ : state) {
        auto img = ruvo::tools::capture_first_monitor(screen(), shots_dir());
        if (!img) {
            state.SkipWithError(img.error().message.c_str());
            return;
        }
        if (!run.encode(state, *img)) return;
    }
    run.report(state);
}

// One run per repetition; give the count with --benchmark_repetitions=N (the comparison
// script uses 30).
#define RUVO_RUNS(b)                     \
    BENCHMARK(b)                         \
        ->Iterations(1)                  \
        ->ComputeStatistics("min", best) \
        ->Unit(benchmark::kMillisecond)  \
        ->UseRealTime()
RUVO_RUNS(BM_Capture);
RUVO_RUNS(BM_Scale);
RUVO_RUNS(BM_Encode);
RUVO_RUNS(BM_ScaleEncode);
RUVO_RUNS(BM_SeeScreen);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(shots_dir(), ec);
    return 0;
}
