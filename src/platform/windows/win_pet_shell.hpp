#pragma once
// The pet window on Windows: one layered, top-most tool window (no taskbar button, never
// activated when it appears) that draws the cat itself from a PetScene into a premultiplied
// 32-bit DIB and hands it to UpdateLayeredWindow, repainting only when the look changes. Only
// the cat's box takes the pointer: everywhere else (the caption and the bubble too) the window
// is transparent to clicks, which reach what lies below. It is aware of each monitor's dpi
// (per-monitor v2), so its sizes follow the monitor it is on and the sprites are scaled by
// whole numbers. The chat is a window of its own (the chat app window), placed above the cat
// within the monitor's work area; the pet window itself stays cat-sized.
//
// The window belongs to the thread that creates it, which then runs its message loop (run).
// Every operation from another thread is posted to that loop and waits for its result; once
// the loop has ended, operations fail at once.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/window_shell.hpp"
#include "platform/windows/chat_app_window.hpp"

namespace ruvo::platform {

class WinPetShell final : public WindowShell {
  public:
    // What shows the chat page: placed above the cat, hidden again when the chat closes.
    struct ChatHooks {
        std::function<util::Result<void>(const std::string& address,
                                         const ChatAppWindow::Placement& where)>
            show;
        std::function<void()> hide;
    };

    // Creates the window (not shown yet) on the calling thread, which must be the one that
    // calls run(); fails when the desktop gives no window.
    static util::Result<std::shared_ptr<WinPetShell>> create(ChatHooks chat = {});
    ~WinPetShell() override;
    WinPetShell(const WinPetShell&) = delete;
    WinPetShell& operator=(const WinPetShell&) = delete;

    std::string name() const override { return "pet window"; }

    // Shows the window, calls `setup`, then runs the thread's messages until quit().
    util::Result<void> run(const WindowConfig& config, std::function<void()> setup) override;
    void quit() override;
    void post(std::function<void()> fn) override;
    bool repeat(int period_ms, std::function<bool()> fn) override;

    bool has_window() const override { return window_open_.load(); }
    util::Result<PhysicalPoint> outer_position() override;
    util::Result<PhysicalSize> outer_size() override;
    util::Result<void> set_position(double logical_x, double logical_y) override;
    // The pet window keeps the cat's size; a larger size while the chat is open is the chat's.
    util::Result<void> set_size(double logical_width, double logical_height) override;
    util::Result<void> show() override;
    util::Result<void> hide() override;
    util::Result<void> focus() override;
    util::Result<void> set_always_on_top(bool on) override;
    util::Result<void> set_ignore_mouse_events(bool ignore) override;
    util::Result<void> set_hidden_from_capture(bool on) override;
    NativeWindow native_id() override;
    util::Result<void> set_pointer_passthrough(bool on) override;
    util::Result<void> yield_focus() override;

    bool draws_pet() const override { return true; }
    void show_pet_look(const std::string& state, const std::string& facing) override;
    void set_pet_caption(const std::string& text) override;
    void set_chat_panel(bool open) override;
    void on_pet_activate(std::function<void()> handler) override;

    // The monitors' work areas (the desktop less the taskbar), which the cat walks on.
    util::Result<MonitorInfo> current_monitor() override;
    util::Result<MonitorInfo> primary_monitor() override;
    util::Result<PhysicalPoint> cursor_position() override;

    // The user closed the chat window themselves: the chat closes as a click on the cat
    // would close it, so the program's state and the cat's look agree. Any thread.
    void chat_closed_by_user();

    // What the window holds now, for tests: the scale it is drawn at, whether clicks pass
    // through it, the look's state.
    struct Status {
        double scale = 1;
        bool clicks_pass = true;
        bool chat_open = false;
        std::string state;
        int paints = 0;  // how often the window was drawn
        bool reduced_motion = false;
        bool focused = false;  // holds the keyboard
    };
    util::Result<Status> status();

    struct Impl;

  private:
    WinPetShell();
    template <class T>
    util::Result<T> on_ui(std::function<util::Result<T>()> fn);
    bool enqueue(std::function<void()> task);
    void drain();

    std::unique_ptr<Impl> impl_;
    std::atomic<bool> window_open_{false};
    std::atomic<void*> hwnd_{nullptr};
    unsigned long ui_thread_ = 0;
    std::mutex mu_;
    bool accepting_ = false;
    bool quit_requested_ = false;
    bool drain_posted_ = false;
    std::deque<std::function<void()>> queue_;
};

}  // namespace ruvo::platform
