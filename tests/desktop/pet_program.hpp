#pragma once
// The real program in desktop mode on a virtual screen, and what the tests read of its window
// and of the screen.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "desktop_support.hpp"
#include "ruvo_process.hpp"
#include "test_support.hpp"

namespace ruvo::testing {

using namespace std::chrono_literals;

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    bool unmapped = false;
    int depth = 0;
    std::string visual_class;
};

Geometry geometry_of(const VirtualScreen& screen, const std::string& window) {
    const std::string info = screen.run("xwininfo -id " + window + " 2>&1");
    Geometry g;
    g.x = field(info, "Absolute upper-left X");
    g.y = field(info, "Absolute upper-left Y");
    g.width = field(info, "Width");
    g.height = field(info, "Height");
    g.depth = field(info, "Depth");
    g.viewable = info.find("Map State: IsViewable") != std::string::npos;
    g.unmapped = info.find("Map State: IsUnMapped") != std::string::npos;
    std::smatch m;
    if (std::regex_search(info, m, std::regex(R"(Visual Class:\s+(\w+))"))) g.visual_class = m[1];
    return g;
}

// One run of the real program in desktop mode on `screen`, confined to a temporary home.
class Ruvo {
  public:
    // `extra`: settings for this run (a model service, a data folder), set last.
    explicit Ruvo(const VirtualScreen& screen, std::map<std::string, std::string> extra = {})
        : screen_(screen) {
        auto env = screen.env();
        for (const auto& [k, v] : isolated_env(home_.path())) env[k] = v;
        // Nothing of the developer's own settings: no key, no fixed port, no other data folder.
        for (auto it = env.begin(); it != env.end();) {
            const bool own = it->first.rfind("RUVO_", 0) == 0 ||
                             it->first.rfind("NVIDIA_", 0) == 0 || it->first == "LOCALAPPDATA";
            it = own ? env.erase(it) : std::next(it);
        }
        for (auto& [k, v] : extra) env[k] = v;
        proc_ = std::make_unique<ChildProcess>(RUVO_BINARY, std::vector<std::string>{}, env,
                                               home_.path());
    }

    // The pet window's id once it is on screen ("" if it never shows).
    std::string window() {
        if (!window_.empty()) return window_;
        eventually(
            [&] {
                // Only the pet window is named RUVO and visible; GTK's other windows stay unmapped.
                std::string ids =
                    screen_.run("xdotool search --onlyvisible --name '^RUVO$' 2>/dev/null");
                if (ids.empty() || ids.find('\n') != ids.size() - 1) return false;
                window_ = ids.substr(0, ids.size() - 1);
                return true;
            },
            30s);
        return window_;
    }
    Geometry geometry() { return geometry_of(screen_, window()); }

    // Clicks the cat: the page toggles the chat panel through the command bridge. The
    // window lets clicks through until the motion engine sees the pointer over it, so the
    // pointer rests there first; the aim is taken again right before the click because the
    // cat walks. The cat sits at the bottom right of the window, 140 x 140, 8 px inside.
    void click_cat() {
        const Geometry g = geometry();
        const std::string at = std::to_string(g.width - 78) + " " + std::to_string(g.height - 40);
        screen_.status("xdotool mousemove --window " + window() + " " + at);
        std::this_thread::sleep_for(200ms);
        screen_.status("xdotool mousemove --window " + window() + " " + at + " click 1");
    }

    // SIGTERM; the exit status.
    std::optional<int> stop() { return proc_->stop(SIGTERM, 15s); }
    std::string output() const { return proc_->out() + proc_->err(); }
    // For failure messages: whether the program is still there, and what it printed if not.
    std::string report() {
        auto status = proc_->wait(0ms);
        if (!status) return "(the program is still running)";
        return "the program ended with status " + std::to_string(*status) + ":\n" + output();
    }

    const std::filesystem::path& home() const { return home_.path(); }

  private:
    const VirtualScreen& screen_;
    TempDir home_;
    std::unique_ptr<ChildProcess> proc_;
    std::string window_;
};

// The screen as 8-bit RGB rows, grabbed from the root window the way a screenshot tool does.
struct Grab {
    int width = 0;
    std::string rgb;
    unsigned long at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        if (i + 2 >= rgb.size()) return 0xFFFFFFFF;
        auto b = [&](std::size_t k) {
            return static_cast<unsigned long>(static_cast<unsigned char>(rgb[k]));
        };
        return (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    }
};

Grab grab(const VirtualScreen& screen, int width) {
    return {width, screen.run("import -window root -depth 8 rgb:- 2>/dev/null")};
}

// The chat page is drawn at the open window's top left (it is created when the chat first
// opens, which takes a while on a busy machine): the panel's dark background shows there.
bool panel_painted(const VirtualScreen& screen, int screen_width, const Geometry& window) {
    const unsigned long px = grab(screen, screen_width).at(window.x + 60, window.y + 120);
    const auto channel = [&](int shift) { return (px >> shift) & 0xFF; };
    return channel(16) < 0x40 && channel(8) < 0x40 && channel(0) < 0x40;
}

}  // namespace ruvo::testing
