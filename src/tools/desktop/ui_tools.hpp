#pragma once
// The accessibility-tree tools: read_ui lists the controls and texts of the active window,
// click_ui and type_into_ui act on a control by its number in the most recent listing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/host.hpp"
#include "platform/input_synth.hpp"
#include "platform/screen_capture.hpp"
#include "tools/tool_registry.hpp"
#include "util/clock.hpp"

namespace ruvo::tools {

struct UiControl {
    std::string role;    // "Button", "TextBox", ...
    std::string label;   // trimmed name, at most 80 characters, may be empty
    std::int32_t x = 0;  // centre of the bounding box: a point of the screen tools' picture
    std::int32_t y = 0;  // (screen_space.hpp), or of the window where it is not on_screen
    // False for a window whose place on the screen is unknown (a Wayland one): the point is
    // then no place for the pointer, and the control is acted on through the tree.
    bool on_screen = true;
    std::string handle;  // the tree's name for it (UiElement::handle); may be empty
};

struct ScreenScan {
    std::string title;
    std::vector<UiControl> controls;  // at most 60, in tree order
    std::vector<std::string> texts;   // at most 25, no duplicates
};

// The controls of the most recent successful read_ui, shared by the three tools.
class UiControlList {
  public:
    void replace(std::vector<UiControl> controls);
    // A copy of control `index`, or the number of listed controls when there is none.
    std::optional<UiControl> at(std::int64_t index, std::size_t* length) const;

  private:
    mutable std::mutex mu_;
    std::vector<UiControl> controls_;
};

struct UiScanLimits {
    int max_depth = 25;
    std::size_t max_controls = 60;
    std::size_t max_texts = 25;
    std::chrono::milliseconds give_up_after{3000};
    std::chrono::milliseconds retry_every{100};
};

// The role word a control is listed with; "Control" for kinds that are never listed.
std::string role_word(platform::UiRole role);

// Walks the foreground window until something is found or the time limit has passed. The
// controls' points are the desktop's own.
util::Result<ScreenScan> scan_foreground(platform::Accessibility& accessibility, util::Clock& clock,
                                         std::stop_token stop, const UiScanLimits& limits = {});

// The text read_ui returns for a scan.
std::string format_listing(const ScreenScan& scan);

struct UiToolDeps {
    std::shared_ptr<platform::Accessibility> accessibility;
    std::shared_ptr<platform::InputSynth> input;
    std::shared_ptr<util::Clock> clock;
    std::shared_ptr<UiControlList> controls = std::make_shared<UiControlList>();
    platform::Host host;  // names the accessibility tree in read_ui's description
    // Places the controls' points in the screen tools' picture (null: the desktop's own), and
    // shows click_ui and type_into_ui what changed around a control.
    std::shared_ptr<platform::ScreenCapture> screen;
    // Each click and typing is read back and the result says what changed (off only to
    // measure what the read-back costs).
    bool check_actions = true;
    std::chrono::milliseconds check_budget{130};
};

void register_ui_tools(ToolRegistry& registry, UiToolDeps deps);

}  // namespace ruvo::tools
