#pragma once
// The desktop window host: one pet window showing the page, its event loop, and the
// display queries the motion engine needs. Window operations may fail; callers ignore
// failures. Any thread may call them; implementations run them on their UI thread.

#include <functional>
#include <string>

#include "platform/geometry.hpp"
#include "platform/native_window.hpp"
#include "util/result.hpp"

namespace ruvo::platform {

// The pet window's logical size while the chat panel is closed.
inline constexpr int kPetWindowWidth = 200;
inline constexpr int kPetWindowHeight = 210;

struct WindowConfig {
    std::string label = "pet";
    std::string title = "RUVO";
    std::string url;          // the page, served by the loopback bridge
    std::string user_script;  // run in the page before its own scripts (hands over the bridge)
    // The page with its token in the fragment, for a shell that shows the chat in a browser
    // of the system's instead of a view of its own.
    std::string browser_address;
    // A shell that draws the cat itself shows the page only for the chat panel, and releases
    // it after the panel has stayed closed this long.
    int panel_release_after_ms = 10 * 60 * 1000;
    // The program showing the chat page inside the window; empty: the one installed beside
    // this program (or in ../libexec/ruvo).
    std::string page_program;
    int width = kPetWindowWidth;
    int height = kPetWindowHeight;
    int min_width = 160;
    int min_height = 160;
};

class WindowShell {
  public:
    virtual ~WindowShell() = default;
    // What this window is, for the start-up log ("pet window").
    virtual std::string name() const { return "unnamed"; }

    // Creates the window (where there is one), calls `setup` once, then runs the event loop
    // until the program ends. A start failure is returned.
    virtual util::Result<void> run(const WindowConfig& config, std::function<void()> setup) = 0;
    // Ends the event loop; safe from any thread and from signal-handling threads.
    virtual void quit() = 0;
    // Runs `fn` on the UI thread (at once, inline, when there is none).
    virtual void post(std::function<void()> fn) = 0;
    // Runs `fn` on the UI thread every `period_ms` for as long as it returns true, from any
    // thread. False when the shell has no loop of its own to keep the time: the caller then
    // keeps it itself.
    virtual bool repeat(int /*period_ms*/, std::function<bool()> /*fn*/) { return false; }

    virtual bool has_window() const = 0;
    virtual util::Result<PhysicalPoint> outer_position() = 0;
    virtual util::Result<PhysicalSize> outer_size() = 0;
    virtual util::Result<void> set_position(double logical_x, double logical_y) = 0;
    virtual util::Result<void> set_size(double logical_width, double logical_height) = 0;
    virtual util::Result<void> show() = 0;
    virtual util::Result<void> hide() = 0;
    virtual util::Result<void> focus() = 0;
    virtual util::Result<void> set_always_on_top(bool on) = 0;
    virtual util::Result<void> set_ignore_mouse_events(bool ignore) = 0;

    // The agent acts on the desktop, never on this window. While `on`, the window is left out
    // of what the screen shows (fully transparent, its state kept); the change is on screen once
    // the call returns.
    virtual util::Result<void> set_hidden_from_capture(bool /*on*/) { return {}; }
    // The window as the system names it, for a screen that can leave it out of its pictures
    // without touching it; none when there is no window.
    virtual NativeWindow native_id() { return {}; }
    // While `on`, the window takes no pointer input whatever set_ignore_mouse_events asks;
    // afterwards the shape last asked for is back.
    virtual util::Result<void> set_pointer_passthrough(bool /*on*/) { return {}; }
    // When this window holds the keyboard focus, gives it back to the window the user had
    // before; otherwise does nothing.
    virtual util::Result<void> yield_focus() { return {}; }

    // Shells that draw the cat themselves (desktop): the motion engine hands them each tick's
    // look instead of sending it to a page; only the cat's box and the open chat panel take
    // the pointer (no click-through switching needed); the page is there only for the panel.
    virtual bool draws_pet() const { return false; }
    // The tick's state and facing (the page's names); called on the UI thread.
    virtual void show_pet_look(const std::string& /*state*/, const std::string& /*facing*/) {}
    // The action caption under the cat; empty or blank hides it.
    virtual void set_pet_caption(const std::string& /*text*/) {}
    // Shows the chat page (creating it first when needed) or hides it.
    virtual void set_chat_panel(bool /*open*/) {}
    // Runs on a click on the cat (or Enter / Space while it has the focus), on the UI thread.
    virtual void on_pet_activate(std::function<void()> /*handler*/) {}

    virtual util::Result<MonitorInfo> current_monitor() = 0;
    virtual util::Result<MonitorInfo> primary_monitor() = 0;
    virtual util::Result<PhysicalPoint> cursor_position() = 0;
};

}  // namespace ruvo::platform
