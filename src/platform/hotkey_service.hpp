#pragma once
#include <functional>
#include <string>

#include "util/result.hpp"

namespace ruvo::platform {

// Global keyboard shortcuts, given as text such as "CmdOrCtrl+Shift+H". The handler gets
// `true` on press and `false` on release.
class HotkeyService {
  public:
    virtual ~HotkeyService() = default;
    // Where the shortcuts are taken, for the start-up log.
    virtual std::string name() const { return "unnamed"; }
    virtual util::Result<void> register_hotkey(const std::string& accelerator,
                                               std::function<void(bool pressed)> handler) = 0;
};

}  // namespace ruvo::platform
