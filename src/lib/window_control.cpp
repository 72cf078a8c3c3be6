/*
 * Moves, resizes, shows and hides the pet window, and keeps the matching fields of AppState in
 * step with it. Each operation checks for a shell with a window first, so the same calls work in a
 * headless run. The hide shortcut, the toggle and other callers meet in set_hidden, which changes
 * the window and then the shared flag.
 */
#include "lib/window_control.hpp"

#include <algorithm>

#include "pet/screen_bounds.hpp"
#include "platform/window_shell.hpp"
#include "util/log.hpp"

namespace ruvo::lib {

std::optional<int> corner_code(const std::string& text) {
    if (text == "tl") return 0;
    if (text == "tr") return 1;
    if (text == "bl") return 2;
    if (text == "br") return 3;
    return std::nullopt;
}

util::Result<void> set_corner(AppState& state, const std::string& corner) {
    auto code = corner_code(corner);
    if (!code) return util::Error("bad corner '" + corner + "'");
    {
        // The corner is stored before the window is looked at, so the choice is kept even without
        // one. The block ends the lock before the shell calls.
        std::lock_guard lock(*state.corner_mu);
        state.corner = *code;
    }
    auto& shell = state.platform.shell;
    if (!shell || !shell->has_window()) return {};
    auto bounds = pet::screen_bounds(*shell);
    if (!bounds) return {};
    // Used when the shell cannot tell the window's size.
    double width = 160;
    double height = 160;
    if (auto size = shell->outer_size()) {
        // The outer size is divided by the scale to match the units of the bounds: 320 at scale 2
        // becomes 160.
        width = size->width / bounds->scale;
        height = size->height / bounds->scale;
    }
    const bool right_side = *code == 1 || *code == 3;
    // Leaves a gap of 6 at the side. With right at 1920 and a width of 160, x is 1754.
    const double x = right_side ? bounds->right - width - 6 : bounds->left + 6;
    const double y = bounds->floor - height;
    (void)shell->set_position(x, y);
    return {};
}

LogicalSize chat_size(std::optional<platform::MonitorInfo> monitor) {
    double height = 540;
    if (monitor) {
        // Guards the division against a monitor that reports a scale of zero or less.
        const double scale = monitor->scale_factor > 0 ? monitor->scale_factor : 1.0;
        height = monitor->size.height / scale - 90;
    }
    // A 1080 high monitor gives 990 at scale 1, cut to 540, and 450 at scale 2. Small screens stop
    // at 400.
    return {620, std::clamp(height, 400.0, 540.0)};
}

void set_chat_open(AppState& state, bool open) {
    // Recorded even when there is no window to resize.
    state.chat_open->store(open);
    auto& shell = state.platform.shell;
    if (!shell || !shell->has_window()) return;
    if (open) {
        auto monitor = shell->current_monitor();
        auto size = chat_size(monitor ? std::optional(*monitor) : std::nullopt);
        (void)shell->set_size(size.width, size.height);
        shell->set_chat_panel(true);
    } else {
        // The page goes before the window shrinks, so it is never laid out squeezed.
        shell->set_chat_panel(false);
        (void)shell->set_size(platform::kPetWindowWidth, platform::kPetWindowHeight);
    }
}

void set_hidden(AppState& state, bool hide) {
    auto& shell = state.platform.shell;
    if (!shell || !shell->has_window()) return;
    if (hide) {
        (void)shell->hide();
        state.hidden->store(true);
        if (state.platform.notifier) {
            // Without the shortcut, starting the program again is the way back (the running
            // one shows itself); the text says the way that works.
            (void)state.platform.notifier->notify(
                "RUVO is hidden",
                state.hide_shortcut->load()
                    ? "Still working in the background. Press Ctrl+Shift+H to bring me back. 🐾"
                    : "Still working in the background. Start RUVO again to bring me back. 🐾");
        }
    } else {
        (void)shell->show();
        (void)shell->focus();
        state.hidden->store(false);
    }
}

bool toggle_hidden(AppState& state) {
    const bool next = !state.hidden->load();
    set_hidden(state, next);
    return next;
}

void register_hide_shortcut(AppState& state) {
    if (!state.platform.hotkeys) return;
    AppState* s = &state;
    // Acts on the press only; reacting to the release as well would undo each toggle. The captured
    // pointer requires the state to outlive the registration.
    auto r = state.platform.hotkeys->register_hotkey("CmdOrCtrl+Shift+H", [s](bool pressed) {
        if (pressed) set_hidden(*s, !s->hidden->load());
    });
    // set_hidden reads this to choose its hint, so a failed registration never advertises the
    // shortcut.
    state.hide_shortcut->store(static_cast<bool>(r));
    if (!r) {
        util::log_warn("ruvo_lib", "could not register global hide shortcut",
                       {{"error", r.error().message}});
    }
}

}  // namespace ruvo::lib
