#pragma once
// Global shortcuts through the desktop portal's GlobalShortcuts interface, on Wayland desktops
// whose portal offers it (KDE Plasma's does; GNOME 43's and the wlroots one do not). The
// desktop binds the shortcut in its own shortcut settings, where the user may also give it
// another key, and tells of each press and release over D-Bus.

#include <functional>
#include <memory>
#include <string>

#include "platform/hotkey_service.hpp"

namespace ruvo::platform {

// "CmdOrCtrl+Shift+H" -> "CTRL+SHIFT+h": the shortcut as the portal's desktops read a
// preferred trigger (modifiers, then the key's name). Unknown modifiers are an error.
util::Result<std::string> portal_trigger(const std::string& accelerator);

class PortalHotkeyService final : public HotkeyService {
  public:
    PortalHotkeyService();
    ~PortalHotkeyService() override;
    PortalHotkeyService(const PortalHotkeyService&) = delete;
    PortalHotkeyService& operator=(const PortalHotkeyService&) = delete;

    std::string name() const override { return "GlobalShortcuts portal"; }
    // Whether the session's portal offers global shortcuts (it answers for their version).
    static bool offered();
    // Opens a portal session and binds the shortcut in it; fails when the desktop refuses or
    // does not answer. The handler runs on this service's own thread.
    util::Result<void> register_hotkey(const std::string& accelerator,
                                       std::function<void(bool pressed)> handler) override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ruvo::platform
