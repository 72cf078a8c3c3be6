#pragma once
// The pet window on GTK 3: undecorated, transparent (RGBA visual), kept above, out of the
// taskbar and pager, on every desktop, not focused when it first appears. The cat is drawn
// by the window itself (GtkPetView); the chat page is a WebKitGTK view created when the panel
// first opens, hidden while it is closed and released after it has stayed closed a while.
// Only the cat's box and the open panel take the pointer (the X input shape, or the layer
// surface's input region); clicks anywhere else fall through to what lies below. Where the
// compositor ignores the shape (XWayland on GNOME and wlroots), the window is cut down to the
// cat and the open panel instead (see pet_surface.hpp).
//
// GTK may only be touched from the thread that runs `run`; every operation called from
// another thread is posted there and waits for its result. Once the event loop has ended,
// operations fail at once instead of waiting.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/gtk/pet_surface.hpp"
#include "platform/repaint_watch.hpp"
#include "platform/window_shell.hpp"

namespace ruvo::platform {

class GtkWindowShell final : public WindowShell {
  public:
    std::string name() const override {
        return surface_ == PetSurface::X11Window
                   ? "pet window"
                   : "pet window (" + pet_surface_name(surface_) + ")";
    }
    // Chooses how the window sits on this desktop (asks a Wayland compositor what it offers).
    // `repaint` tells when the screen no longer shows the window left out of a capture; without
    // one the shell waits a fixed while.
    explicit GtkWindowShell(std::unique_ptr<RepaintWatch> repaint = nullptr);
    GtkWindowShell(PetSurface surface, std::unique_ptr<RepaintWatch> repaint);
    PetSurface surface() const { return surface_; }
    ~GtkWindowShell() override;
    GtkWindowShell(const GtkWindowShell&) = delete;
    GtkWindowShell& operator=(const GtkWindowShell&) = delete;

    // Opens the display, creates the window, calls `setup`, then loads `config.url` with
    // `config.user_script`. The page is read from `config` only after `setup` has returned,
    // so the set-up step may still fill in the address of a server it starts.
    util::Result<void> run(const WindowConfig& config, std::function<void()> setup) override;
    void quit() override;
    void post(std::function<void()> fn) override;
    bool repeat(int period_ms, std::function<bool()> fn) override;

    bool has_window() const override { return window_open_.load(); }
    util::Result<PhysicalPoint> outer_position() override;
    util::Result<PhysicalSize> outer_size() override;
    util::Result<void> set_position(double logical_x, double logical_y) override;
    util::Result<void> set_size(double logical_width, double logical_height) override;
    util::Result<void> show() override;
    util::Result<void> hide() override;
    util::Result<void> focus() override;
    util::Result<void> set_always_on_top(bool on) override;
    util::Result<void> set_ignore_mouse_events(bool ignore) override;
    util::Result<void> set_hidden_from_capture(bool on) override;
    util::Result<void> set_pointer_passthrough(bool on) override;
    util::Result<void> yield_focus() override;

    bool draws_pet() const override { return true; }
    void show_pet_look(const std::string& state, const std::string& facing) override;
    void set_pet_caption(const std::string& text) override;
    void set_chat_panel(bool open) override;
    void on_pet_activate(std::function<void()> handler) override;

    util::Result<MonitorInfo> current_monitor() override;
    util::Result<MonitorInfo> primary_monitor() override;
    util::Result<PhysicalPoint> cursor_position() override;

    // The X11 window id of the pet window (0 when there is none).
    NativeWindow native_id() override;
    // Whether the chat page exists now (created and not yet released); for tests.
    bool has_chat_page();

    struct Impl;

  private:
    // Runs `fn` on the UI thread and waits for it; fails when the loop is not running.
    template <class T>
    util::Result<T> on_ui(std::function<util::Result<T>()> fn);
    bool enqueue(std::function<void()> task);
    void drain();

    PetSurface surface_;
    Impl* impl_;
    std::atomic<bool> window_open_{false};
    std::thread::id ui_thread_;
    std::mutex mu_;
    bool accepting_ = false;  // the loop runs (or is about to) and takes posted work
    bool quit_requested_ = false;
    bool drain_scheduled_ = false;
    std::deque<std::function<void()>> queue_;
};

}  // namespace ruvo::platform
