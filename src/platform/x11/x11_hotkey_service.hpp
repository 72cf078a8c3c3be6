#pragma once
// Global shortcuts as key grabs on the X11 root window, on a connection and a thread of
// their own. A grab is taken for every state of NumLock and CapsLock, so the shortcut
// works whatever the lock keys show. Holding the keys down gives one press, not a stream.
// A shortcut another program already holds fails to register with a reason.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hotkey_service.hpp"

namespace ruvo::platform {

// A parsed accelerator: X11 modifier mask and key symbol. "CmdOrCtrl", "Ctrl", "Control",
// "Shift", "Alt", "Super" (also "Meta", "Cmd" as Super) and one key ("H", "F5", "Space").
struct Accelerator {
    unsigned int modifiers = 0;
    unsigned long keysym = 0;
};
util::Result<Accelerator> parse_accelerator(const std::string& text);

class X11HotkeyService final : public HotkeyService {
  public:
    std::string name() const override { return "X11 display"; }
    X11HotkeyService();
    ~X11HotkeyService() override;
    X11HotkeyService(const X11HotkeyService&) = delete;
    X11HotkeyService& operator=(const X11HotkeyService&) = delete;

    util::Result<void> register_hotkey(const std::string& accelerator,
                                       std::function<void(bool pressed)> handler) override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ruvo::platform
