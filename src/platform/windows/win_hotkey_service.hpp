#pragma once
// Global shortcuts through RegisterHotKey, taken on a thread with its own message loop (a
// hotkey belongs to the thread that registered it). The system reports only the press: the
// release is seen by watching the key until it is up.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/hotkey_service.hpp"

namespace ruvo::platform {

namespace win {
class MessageThread;
}

// A shortcut as RegisterHotKey takes it: MOD_* flags and a virtual-key code.
struct WinAccelerator {
    unsigned modifiers = 0;
    unsigned vk = 0;
    bool operator==(const WinAccelerator&) const = default;
};
// "CmdOrCtrl+Shift+H" and the like (Ctrl, Control, Shift, Alt, Option, Super, Win, Meta; a
// letter, a digit, F1..F24 or a named key); an error that names the part it cannot read.
util::Result<WinAccelerator> parse_win_accelerator(const std::string& text);

class Win32HotkeyService final : public HotkeyService {
  public:
    Win32HotkeyService();
    // Unregisters every shortcut and ends the thread.
    ~Win32HotkeyService() override;
    std::string name() const override { return "Windows hotkeys (RegisterHotKey)"; }
    util::Result<void> register_hotkey(const std::string& accelerator,
                                       std::function<void(bool pressed)> handler) override;

  private:
    struct Binding {
        WinAccelerator keys;
        std::function<void(bool)> handler;
        std::uintptr_t release_timer = 0;  // set while the shortcut is held
    };
    void on_message(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);

    std::map<int, Binding> bindings_;  // by hotkey id; touched only on the thread
    int next_id_ = 1;
    std::unique_ptr<win::MessageThread> thread_;
};

}  // namespace ruvo::platform
