#pragma once
// Desktop notifications through the session's notification service (libnotify), shown
// under the application name "RUVO". A missing service is an error text, never a crash.

#include <mutex>

#include "platform/notifier.hpp"

namespace ruvo::platform {

class LibnotifyNotifier final : public Notifier {
  public:
    std::string name() const override { return "desktop (libnotify)"; }
    LibnotifyNotifier() = default;
    ~LibnotifyNotifier() override;
    util::Result<void> notify(const std::string& title, const std::string& body) override;

  private:
    std::mutex mu_;  // libnotify keeps process-wide state
    bool initialised_ = false;
};

}  // namespace ruvo::platform
