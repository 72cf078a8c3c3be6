// read_ui's walk of the active window on a real display (see ui_walk.sh, which starts the
// windows): one foreground_window call down to the tools' depth. Every repetition is one
// walk, so with --benchmark_repetitions=N "median" is the typical walk. The counters say
// how many elements the walk returned.
#include <benchmark/benchmark.h>

#include "platform/atspi/atspi_accessibility.hpp"
#include "platform/x11/x11_window_titles.hpp"

namespace {

void BM_ForegroundWindowWalk(benchmark::State& state) {
    ruvo::platform::AtspiAccessibility a11y(std::make_shared<ruvo::platform::X11WindowDirectory>());
    std::size_t elements = 0;
    for (auto _ : state) {
        auto win = a11y.foreground_window(25);
        if (!win) {
            state.SkipWithError(win.error().message.c_str());
            return;
        }
        elements = win->elements.size();
        benchmark::DoNotOptimize(elements);
    }
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_ForegroundWindowWalk)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
