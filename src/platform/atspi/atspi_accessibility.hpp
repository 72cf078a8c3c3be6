#pragma once
// The accessibility tree of the active window, read over the AT-SPI2 bus.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/accessibility.hpp"
#include "platform/window_directory.hpp"

using GDBusConnection = struct _GDBusConnection;

namespace ruvo::platform {

// Speaks the AT-SPI2 protocol over a D-Bus connection of its own, not through libatspi:
// libatspi shares its connection and caches with the toolkit's own accessibility bridge in
// this process (the pet window publishes its tree too) and lets whichever thread reads the
// connection run the bridge's handlers, so walking from a worker thread while GTK runs its
// loop crashed the program. A GDBus connection is safe to use from any thread.
// Tells the desktop session that an assistive technology is running (org.a11y.Status
// IsEnabled), as a screen reader does on start: Qt programs publish their accessibility tree
// only then, and browsers register their windows only then. It is a setting of the whole
// session and is left on when this program ends: an assistive technology that started later
// relies on it without setting it again. Nothing is changed when it is on already.
util::Result<void> enable_desktop_accessibility();

class AtspiAccessibility final : public Accessibility {
  public:
    std::string name() const override { return "AT-SPI"; }
    // `skip_own_windows`: this program's own windows are never the foreground window; when
    // one of them is active, the window the user had before is (the agent acts on the desktop,
    // not on RUVO). Off only to read this program's own tree. `windows`: where the window
    // system says the windows are (an application reports its rectangles in its own terms);
    // none where it tells nothing. `wayland_session`: windows the directory does not hold are
    // Wayland ones, whose place on the screen nobody knows.
    explicit AtspiAccessibility(std::shared_ptr<WindowDirectory> windows = nullptr,
                                bool skip_own_windows = true, bool wayland_session = false);
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    util::Result<UiWindow> foreground_window(int max_depth) override;
    util::Result<std::optional<UiElement>> focused_element() override;
    util::Result<void> press(const std::string& handle) override;
    util::Result<void> insert_text(const std::string& handle, std::string_view text) override;

    // The title of each program's first shown, named frame or dialog, by its process: window
    // titles where the window system names none (a Wayland compositor tells nobody the titles
    // of other programs' windows). Empty when the accessibility bus cannot be reached.
    std::unordered_map<int, std::string> window_titles();

    struct FocusState;

  private:
    util::Result<GDBusConnection*> connection();
    std::mutex mu_;  // one walk at a time; guards the connection
    GDBusConnection* bus_ = nullptr;
    unsigned filter_id_ = 0;
    std::shared_ptr<WindowDirectory> windows_;
    bool skip_own_windows_ = true;
    bool wayland_session_ = false;
    std::shared_ptr<FocusState> focus_;
};

}  // namespace ruvo::platform
