// What reading back an action costs on a real display (action_check.sh starts the display, the
// accessibility bus and a GTK window): each action runs through the tools with the check and
// without it, in turns, and the times of both are printed side by side.
//   action_check_run [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/atspi/atspi_accessibility.hpp"
#include "platform/x11/x11_input_synth.hpp"
#include "platform/x11/x11_screen_capture.hpp"
#include "platform/x11/x11_window_titles.hpp"
#include "tools/desktop/input_tools.hpp"
#include "tools/desktop/ui_tools.hpp"

namespace {

using namespace ruvo;
using Clock = std::chrono::steady_clock;

struct Tools {
    tools::ToolRegistry registry;
    util::Result<std::string> call(const std::string& name, const util::Json& args) {
        const auto* tool = registry.find(name);
        auto r = tool->handler(args, tools::CallEnv{});
        if (!r) return r.error();
        return r->text;
    }
};

int number_of(const std::string& listing, const std::string& what) {
    std::regex line_re(R"((\d+): \[[A-Za-z]+\] (.*))");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), line_re);
         it != std::sregex_iterator(); ++it) {
        if ((*it)[0].str().find(what) != std::string::npos) return std::stoi((*it)[1].str());
    }
    return -1;
}

struct Stats {
    double min, median, max;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::atoi(argv[1]) : 15;
    auto screen = std::make_shared<platform::X11ScreenCapture>();
    auto input = std::make_shared<platform::X11InputSynth>();
    auto a11y = std::make_shared<platform::AtspiAccessibility>(
        std::make_shared<platform::X11WindowDirectory>());
    auto controls = std::make_shared<tools::UiControlList>();
    auto clock = util::system_clock();

    Tools with, without;
    for (auto* t : {&with, &without}) {
        const bool check = t == &with;
        tools::register_ui_tools(t->registry, {.accessibility = a11y,
                                               .input = input,
                                               .clock = clock,
                                               .controls = controls,
                                               .screen = screen,
                                               .check_actions = check});
        tools::register_input_tools(t->registry, input, screen, platform::Host{},
                                    {.accessibility = a11y, .clock = clock, .enabled = check});
    }

    std::string listing;
    for (int i = 0; i < 100 && number_of(listing, "[Button] Sync") < 0; ++i) {
        auto r = with.call("read_ui", util::Json::object());
        listing = r ? *r : r.error().message;
        if (number_of(listing, "[Button] Sync") < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const int sync = number_of(listing, "[Button] Sync");
    const int entry = number_of(listing, "[TextBox]");
    if (sync < 0 || entry < 0) {
        std::fprintf(stderr, "the window's controls were not listed:\n%s\n", listing.c_str());
        return 1;
    }

    struct Case {
        const char* name;
        std::function<void(Tools&)> before;  // untimed set-up of each repetition
        std::string tool;
        util::Json args;
    };
    const std::vector<Case> cases = {
        {"click_ui, nothing changes (the whole watch)", {}, "click_ui", {{"index", sync}}},
        {"type_into_ui 'abc' (read back as it arrives)",
         {},
         "type_into_ui",
         {{"index", entry}, {"text", "abc"}}},
        {"type_text 'x' into the focused entry", {}, "type_text", {{"text", "x"}}},
        {"press_keys ctrl+a in the entry", {}, "press_keys", {{"keys", "ctrl+a"}}},
        {"click on the empty desktop",
         [](Tools& t) {
             (void)t.call("move_mouse", {{"x", 1200}, {"y", 760}});
         },
         "click", util::Json::object()},
    };

    std::printf("%-48s %27s %27s %9s\n", "action (ms, min / median / max)", "without check",
                "with check", "added");
    for (const auto& c : cases) {
        std::vector<double> off, on;
        std::string last;
        for (int i = 0; i < reps; ++i) {
            for (auto* t : {&without, &with}) {
                if (c.before) c.before(*t);
                const auto t0 = Clock::now();
                auto r = t->call(c.tool, c.args);
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                if (!r) {
                    std::fprintf(stderr, "%s failed: %s\n", c.name, r.error().message.c_str());
                    return 1;
                }
                (t == &with ? on : off).push_back(ms);
                if (t == &with) last = *r;
                // Lets the window settle between the two runs, and keeps two clicks from
                // making a double click.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        }
        const Stats a = stats(off), b = stats(on);
        std::printf("%-48s %7.1f / %7.1f / %7.1f %7.1f / %7.1f / %7.1f %8.1f\n", c.name, a.min,
                    a.median, a.max, b.min, b.median, b.max, b.median - a.median);
        std::printf("  last check: %s\n", last.substr(last.rfind('\n') + 1).c_str());
    }
    return 0;
}
