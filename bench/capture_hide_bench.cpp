// How long the pet is off the screen while the agent reads it, against the floor: the screen
// read alone, which any design that hides the window for the read must pay at least. Runs the
// real desktop window (the natively drawn cat) on the current display, under its compositor.
//   capture_hide_bench [rounds]     (see capture_hide.sh for a private screen with a compositor)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/x11_screen.hpp"
#include "platform/self_excluded.hpp"

using namespace ruvo::platform;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    auto shell = std::make_shared<GtkShell>();
    auto raw = std::make_shared<X11Screen>();
    ScreenWithoutSelf without(raw, shell);
    std::vector<double> floor_ms, hidden_ms;
    int failures = 0;
    std::thread driver;
    auto r = shell->run(WindowConfig{}, [&] {
        driver = std::thread([&] {
            (void)shell->set_position(300, 300);
            std::this_thread::sleep_for(std::chrono::seconds(2));
            auto monitors = raw->monitors();
            if (!monitors || monitors->empty()) {
                std::fprintf(stderr, "no monitor: %s\n",
                             monitors ? "none" : monitors.error().full().c_str());
                failures = rounds;
                shell->quit();
                return;
            }
            const MonitorInfo m = monitors->front();
            for (int i = 0; i < rounds; ++i) {
                auto t0 = Clock::now();
                failures += !raw->capture(m);
                floor_ms.push_back(ms_since(t0));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                t0 = Clock::now();
                failures += !without.capture(m);
                hidden_ms.push_back(ms_since(t0));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            shell->quit();
        });
    });
    if (driver.joinable()) driver.join();
    if (!r) {
        std::fprintf(stderr, "capture_hide_bench: %s\n", r.error().full().c_str());
        return 1;
    }
    const double f = median(floor_ms), h = median(hidden_ms);
    std::printf("rounds %d, failed reads %d\n", rounds, failures);
    std::printf("screen read alone (floor):         median %6.1f ms, max %6.1f ms\n", f,
                *std::max_element(floor_ms.begin(), floor_ms.end()));
    std::printf("read with the pet left out:         median %6.1f ms, max %6.1f ms\n", h,
                *std::max_element(hidden_ms.begin(), hidden_ms.end()));
    std::printf("pet off the screen: %.1f frames at 60 Hz (median); ratio to the floor %.2f\n",
                h / (1000.0 / 60), f > 0 ? h / f : 0);
    return failures == 0 ? 0 : 1;
}
