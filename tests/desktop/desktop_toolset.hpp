#pragma once
// The desktop tools as the agent has them, on the test's display (held open for the whole
// suite): each suite registers the tools it needs on `registry` and calls them by name.
// Include it last, as display_held_open.hpp: Xlib defines macros that clash with other headers.

#include <memory>
#include <string>

#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/x11_screen.hpp"
#include "platform/linux/xdo_input.hpp"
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
    std::shared_ptr<platform::X11Screen> screen = std::make_shared<platform::X11Screen>();
    std::shared_ptr<platform::XdoInput> input = std::make_shared<platform::XdoInput>();
    std::shared_ptr<platform::AtspiAccessibility> a11y =
        std::make_shared<platform::AtspiAccessibility>();

    util::Result<std::string> call(const std::string& name,
                                   const util::Json& args = util::Json::object()) {
        return run_tool_text(registry, name, args);
    }
};

}  // namespace ruvo::testing
