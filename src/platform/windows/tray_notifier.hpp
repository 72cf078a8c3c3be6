#pragma once
// Notifications as balloons of RUVO's icon in the notification area (Shell_NotifyIcon).
// Windows 10 and 11 show these balloons as toasts in the notification centre; older systems
// and Wine show the classic balloon. The icon is added on the first notification and taken
// away when the notifier goes.

#include <memory>
#include <string>

#include "platform/notifier.hpp"

namespace ruvo::platform {

namespace win {
class MessageThread;
}

class TrayNotifier final : public Notifier {
  public:
    // `tip`: the icon's tooltip.
    explicit TrayNotifier(std::string tip = "RUVO");
    ~TrayNotifier() override;
    std::string name() const override { return "Windows notification area"; }
    util::Result<void> notify(const std::string& title, const std::string& body) override;

  private:
    util::Result<void> ensure_icon();  // on the thread

    std::string tip_;
    void* window_ = nullptr;  // the icon's hidden owner window (HWND), made on the thread
    bool icon_added_ = false;
    std::unique_ptr<win::MessageThread> thread_;
};

// `text` cut to at most `units` UTF-16 units (a field of the icon's data holds that many with
// its terminator), never inside a surrogate pair; the cut ends in "…".
std::wstring fit_utf16(const std::string& text, std::size_t units);

}  // namespace ruvo::platform
