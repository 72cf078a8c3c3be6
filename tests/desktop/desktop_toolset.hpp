#pragma once
// The desktop tools as the agent has them, on the test's display (held open for the whole
// suite): each suite registers the tools it needs on `registry` and calls them by name.
// Include it last, as display_held_open.hpp: Xlib defines macros that clash with other headers.

#include <memory>
#include <string>

#include "platform/atspi/atspi_accessibility.hpp"
#include "platform/x11/x11_input_synth.hpp"
#include "platform/x11/x11_screen_capture.hpp"
#include "platform/x11/x11_window_titles.hpp"
#include "test_support.hpp"
#include "tool_call.hpp"
#include "tools/tool_registry.hpp"

// clang-format off
#include "display_held_open.hpp"
// clang-format on

namespace ruvo::testing {

struct DesktopToolset : DisplayHeldOpen {
    TempDir dir;
    tools::ToolRegistry registry;
    std::shared_ptr<platform::X11ScreenCapture> screen =
        std::make_shared<platform::X11ScreenCapture>();
    std::shared_ptr<platform::X11InputSynth> input = std::make_shared<platform::X11InputSynth>();
    std::shared_ptr<platform::AtspiAccessibility> a11y =
        std::make_shared<platform::AtspiAccessibility>(
            std::make_shared<platform::X11WindowDirectory>());

    util::Result<std::string> call(const std::string& name,
                                   const util::Json& args = util::Json::object()) {
        return run_tool_text(registry, name, args);
    }
};

}  // namespace ruvo::testing
