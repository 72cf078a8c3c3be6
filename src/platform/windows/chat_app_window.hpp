#pragma once
// The chat page in an app window of a browser (Edge, or RUVO_CHAT_BROWSER), else the default
// browser.
//
// The app window is the browser's own top-level window showing the panel-only page, started
// with a profile folder of RUVO's. A second start of a Chromium-family browser on the same
// profile hands its request to the first and leaves, so the window is looked for among all the
// browser program's windows (by the page's title), not only in the process started last. It
// is hidden and shown again as it is (the page keeps its state); once the user closed it, the
// next show starts the browser again and the page reloads the conversation from the bridge.
// With no such browser the default browser opens the page, which RUVO can neither place, hide
// nor watch.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/app_launcher.hpp"
#include "platform/windows/chat_app_window_launch.hpp"
#include "util/result.hpp"

namespace ruvo::platform {

class ChatAppWindow {
  public:
    using Placement = ChatPlacement;  // physical pixels, screen coordinates
    // `browser`: which program shows the page; the factory passes RUVO_CHAT_BROWSER's choice.
    ChatAppWindow(std::filesystem::path profile_dir, std::shared_ptr<AppLauncher> fallback,
                  ChatBrowser browser = find_chat_browser({}));
    ~ChatAppWindow();
    ChatAppWindow(const ChatAppWindow&) = delete;
    ChatAppWindow& operator=(const ChatAppWindow&) = delete;

    // Shows the page at `address` placed at `where`, raising it when it is open already.
    util::Result<void> show(const std::string& address, const Placement& where);
    // Hides it (the page stays as it is); nothing when it is not open.
    void hide();
    // The app window is there and on screen (never true for the default browser, whose tab
    // RUVO cannot see).
    bool visible() const;
    // Runs, on a thread of its own, when the user closed or hid the window themselves.
    void on_user_closed(std::function<void()> handler);
    // What shows the chat, for the facilities line ("Edge app window", ...).
    std::string name() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;  // shared with the watching thread
};

}  // namespace ruvo::platform
