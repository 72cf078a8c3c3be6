// A Wayland screen picture through the ScreenCast portal on headless mutter: the stream kept open
// between pictures against a session opened for each picture with the kept consent (no dialog),
// side by side in one run. Run by portal_capture.sh.
//   portal_capture_bench <token file> <rounds>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/wayland/portal_screen_capture.hpp"

using namespace ruvo::platform;
using Clock = std::chrono::steady_clock;

namespace {

struct Times {
    std::vector<double> ms;
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
};

double since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    PortalScreenOptions options{argv[1]};
    options.consent_wait = std::chrono::seconds(5);  // no one answers: a dialog would fail it
    const int rounds = std::atoi(argv[2]);
    Times open, reopened;
    PortalScreenCapture kept(options);
    auto monitors = kept.monitors();
    if (!monitors) {
        std::fprintf(stderr, "no screen: %s\n", monitors.error().full().c_str());
        return 1;
    }
    for (int i = 0; i < rounds; ++i) {
        auto t = Clock::now();
        auto image = kept.capture(monitors->front());
        if (!image) return 1;
        open.ms.push_back(since(t));

        t = Clock::now();
        {
            PortalScreenCapture fresh(options);
            auto m = fresh.monitors();
            auto again = m ? fresh.capture(m->front()) : ruvo::util::Result<RgbaImage>(m.error());
            if (!again) {
                std::fprintf(stderr, "reopened: %s\n", again.error().full().c_str());
                return 1;
            }
        }
        reopened.ms.push_back(since(t));
    }
    const double a = open.median(), b = reopened.median();
    std::printf("portal capture 1280x800, %d rounds, median ms\n", rounds);
    std::printf("  stream kept open:           %8.1f\n", a);
    std::printf("  new session per picture:    %8.1f\n", b);
    std::printf("  ratio (new / kept):         %8.1f\n", a > 0 ? b / a : 0);
    return 0;
}
