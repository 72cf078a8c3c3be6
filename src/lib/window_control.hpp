#pragma once
// The pet window's placement, chat size and hide switch. Every window operation is best
// effort; without a window (headless) the operations do nothing.

#include <optional>
#include <string>

#include "lib/app_state.hpp"
#include "util/result.hpp"

namespace ruvo::lib {

// "tl" 0, "tr" 1, "bl" 2, "br" 3; anything else (also upper case) is no corner.
std::optional<int> corner_code(const std::string& text);

util::Result<void> set_corner(AppState& state, const std::string& corner);
void set_chat_open(AppState& state, bool open);
void set_hidden(AppState& state, bool hide);
bool toggle_hidden(AppState& state);

// The window size for the chat: 620 wide, the monitor height minus 90 clamped to 400..540
// (540 when the monitor is unknown).
struct LogicalSize {
    double width;
    double height;
};
LogicalSize chat_size(std::optional<platform::MonitorInfo> monitor);

// Registers Ctrl+Shift+H; a failure is logged and the program runs on.
void register_hide_shortcut(AppState& state);

}  // namespace ruvo::lib
