// The pet left out of the agent's screen reads, against the floor: the screen read alone.
// Two ways, in one run: composed from what lies beneath the window (a desktop with a
// background picture; the screen never changes), and, where that cannot be known (no
// background picture), the window hidden for the read, off the screen for the time shown.
// Runs the real desktop window (the natively drawn cat) on the current display, under its
// compositor; the background picture is published by this program as desktops do.
//   capture_hide_bench [rounds]     (see capture_hide.sh for a private screen with a compositor)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/gtk/gtk_window_shell.hpp"
#include "platform/self_excluded.hpp"
#include "platform/x11/x11_repaint_watch.hpp"
#include "platform/x11/x11_screen_capture.hpp"
#include "util/log.hpp"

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

// Publishes (or withdraws) a one-colour desktop background picture.
void desktop_background(bool on) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    const Window root = DefaultRootWindow(d);
    const Atom prop = XInternAtom(d, "_XROOTPMAP_ID", False);
    if (on) {
        const Pixmap tile = XCreatePixmap(d, root, 8, 8, 24);
        GC gc = XCreateGC(d, tile, 0, nullptr);
        XSetForeground(d, gc, 0x406080);
        XFillRectangle(d, tile, gc, 0, 0, 8, 8);
        XFreeGC(d, gc);
        XSetWindowBackgroundPixmap(d, root, tile);
        XChangeProperty(d, root, prop, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&tile), 1);
        // Kept after this connection closes, as a desktop's would be.
        XSetCloseDownMode(d, RetainPermanent);
    } else {
        XDeleteProperty(d, root, prop);
    }
    XClearWindow(d, root);
    XCloseDisplay(d);
}

}  // namespace

// How long the window was left out of the screen each time, as the window shell logs it.
std::vector<double> hidden_for;
void note_hidden(const std::string& line, void*) {
    const auto at = line.find("left out of the screen ms=");
    if (at != std::string::npos) hidden_for.push_back(std::atof(line.c_str() + at + 26));
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    ruvo::util::init_logging(ruvo::util::parse_log_filter("ruvo_platform=debug"), false);
    ruvo::util::set_log_capture(note_hidden, nullptr);
    auto shell = std::make_shared<GtkWindowShell>(std::make_unique<X11RepaintWatch>());
    auto raw = std::make_shared<X11ScreenCapture>();
    ScreenWithoutSelf without(raw, shell);
    std::vector<double> floor_ms, composed_ms, hidden_ms;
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
            const NativeWindow own = shell->native_id();
            desktop_background(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (int i = 0; i < rounds; ++i) {
                auto t0 = Clock::now();
                failures += !raw->capture(m);
                floor_ms.push_back(ms_since(t0));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                t0 = Clock::now();
                auto composed = raw->capture_without(m, own);
                composed_ms.push_back(ms_since(t0));
                if (!composed) {
                    std::fprintf(stderr, "not composed: %s\n", composed.error().message.c_str());
                    ++failures;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            desktop_background(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (int i = 0; i < rounds; ++i) {
                auto t0 = Clock::now();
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
    const double f = median(floor_ms), c = median(composed_ms), h = median(hidden_ms);
    std::printf("rounds %d, failed reads %d\n", rounds, failures);
    std::printf("screen read alone (floor):              median %6.1f ms, max %6.1f ms\n", f,
                *std::max_element(floor_ms.begin(), floor_ms.end()));
    std::printf(
        "pet left out, composed from beneath:   median %6.1f ms, max %6.1f ms "
        "(ratio %.2f; the window itself is not touched)\n",
        c, *std::max_element(composed_ms.begin(), composed_ms.end()), f > 0 ? c / f : 0);
    const double off = median(hidden_for);
    std::printf(
        "pet left out, hidden (no background):  median %6.1f ms, max %6.1f ms "
        "(ratio %.2f); the pet off the screen: median %.0f ms = %.1f frames at 60 Hz "
        "(%zu times)\n",
        h, *std::max_element(hidden_ms.begin(), hidden_ms.end()), f > 0 ? h / f : 0, off,
        off / (1000.0 / 60), hidden_for.size());
    return failures == 0 ? 0 : 1;
}
