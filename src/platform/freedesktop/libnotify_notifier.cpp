/*
 * Shows desktop notifications through libnotify, which it initialises on the first notify call and
 * shuts down in the destructor. Both hold mu_, which guards the initialised flag and the library's
 * state.
 */
#include "platform/freedesktop/libnotify_notifier.hpp"

#include <libnotify/notify.h>

namespace ruvo::platform {
namespace {
constexpr const char* kAppName = "RUVO";
constexpr const char* kDesktopEntry = "com.ruvo.pet";
}  // namespace

LibnotifyNotifier::~LibnotifyNotifier() {
    std::lock_guard lock(mu_);
    if (initialised_) notify_uninit();
}

util::Result<void> LibnotifyNotifier::notify(const std::string& title, const std::string& body) {
    std::lock_guard lock(mu_);
    // A failed start leaves the flag false, so the next call tries again.
    if (!initialised_) {
        if (!notify_init(kAppName)) return util::Error("could not reach the notification service");
        initialised_ = true;
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    if (!n) return util::Error("could not create the notification");
    notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(kDesktopEntry));
    GError* err = nullptr;
    const bool shown = notify_notification_show(n, &err);
    // The reference is released before the result is looked at, so both outcomes free it.
    g_object_unref(n);
    if (!shown) {
        std::string reason = err && err->message ? err->message : "unknown reason";
        if (err) g_error_free(err);
        return util::Error("could not show the notification: " + reason);
    }
    return {};
}

}  // namespace ruvo::platform
