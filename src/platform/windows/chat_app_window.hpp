#pragma once
// The chat page in an app window of a browser (Edge, or RUVO_CHAT_BROWSER), else the default
// browser.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/app_launcher.hpp"
#include "util/result.hpp"

namespace ruvo::platform {

// The chat page in an app window of a browser (Edge, or RUVO_CHAT_BROWSER), else the default
// browser.
class ChatAppWindow {
  public:
    struct Placement {
        int x = 0, y = 0, width = 0, height = 0;
    };  // physical pixels, screen coordinates
    ChatAppWindow(std::filesystem::path profile_dir, std::shared_ptr<AppLauncher> fallback);
    ~ChatAppWindow();
    // Shows the page at `address` placed at `where`, raising it when it is open already.
    util::Result<void> show(const std::string& address, const Placement& where);
    // Hides it (the page stays as it is); nothing when it is not open.
    void hide();
    bool visible() const;
    // Runs, on a thread of its own, when the user closed or hid the window themselves.
    void on_user_closed(std::function<void()> handler);
    // What shows the chat, for the facilities line ("Edge app window", ...).
    std::string name() const;
};

}  // namespace ruvo::platform
