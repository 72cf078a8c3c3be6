// The Linux session's facilities. The pet window needs a display and no --headless; the screen,
// input, accessibility and notification facilities use the display whenever it answers, so a
// headless agent still sees and operates the desktop in front of the user.

#include "platform/services.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/atspi/atspi_accessibility.hpp"
#include "platform/freedesktop/command_clipboard.hpp"
#include "platform/freedesktop/libnotify_notifier.hpp"
#include "platform/freedesktop/linux_host.hpp"
#include "platform/freedesktop/xdg_app_launcher.hpp"
#include "platform/gtk/gtk_shell_clipboard.hpp"
#include "platform/gtk/gtk_window_shell.hpp"
#include "platform/null/null_facilities.hpp"
#include "platform/posix/posix_process_runner.hpp"
#include "platform/posix/procfs_process_list.hpp"
#include "platform/self_excluded.hpp"
#include "platform/x11/x11_hotkey_service.hpp"
#include "platform/x11/x11_input_synth.hpp"
#include "platform/x11/x11_screen_capture.hpp"
#include "platform/x11/x11_window_titles.hpp"
#include "util/log.hpp"

namespace ruvo::platform {
namespace {

constexpr const char* kTarget = "ruvo_lib";

// What works without a display: processes, launching, the process list (with window titles
// whenever a display answers at the time of the listing) and the command-line clipboard.
Services without_a_desktop(std::shared_ptr<SecretBox> secrets) {
    Services s;
    s.shell = std::make_shared<NullWindowShell>();
    s.notifier = std::make_shared<NullNotifier>();
    s.hotkeys = std::make_shared<NullHotkeyService>();
    s.screen = std::make_shared<NullScreenCapture>();
    s.input = std::make_shared<NullInputSynth>();
    s.accessibility = std::make_shared<NullAccessibility>();
    s.secrets = std::move(secrets);
    s.processes = std::make_shared<PosixProcessRunner>();
    s.launcher = std::make_shared<XdgAppLauncher>();
    s.process_list = std::make_shared<ProcfsProcessList>([] { return x11_window_titles(); });
    s.clipboard = std::make_shared<CommandClipboard>(s.processes);
    return s;
}

// The display's own facilities, for the agent whether or not the pet window is shown.
void use_the_display(Services& s) {
    s.notifier = std::make_shared<LibnotifyNotifier>();
    s.screen = std::make_shared<X11ScreenCapture>();
    s.input = std::make_shared<X11InputSynth>();
    s.accessibility = std::make_shared<AtspiAccessibility>();
    // Programs that publish their accessibility tree only for an assistive technology (Qt,
    // browsers) do so from now on, so that the agent can read them.
    if (auto a11y = enable_desktop_accessibility(); !a11y)
        util::log_warn(kTarget, "accessibility not announced to the desktop",
                       {{"error", a11y.error().message}});
}

// The pet window, its shortcut and clipboard; the agent sees and operates the desktop, not the
// window above it.
void use_the_pet_window(Services& s) {
    auto shell = std::make_shared<GtkWindowShell>();
    s.shell = shell;
    s.hotkeys = std::make_shared<X11HotkeyService>();
    // A layer surface never holds the keyboard focus, without which a Wayland client cannot
    // set the clipboard: the command-line one (wl-copy) stays.
    if (shell->surface() != PetSurface::LayerShell)
        s.clipboard = std::make_shared<GtkShellClipboard>(s.shell);
    s.screen = std::make_shared<ScreenWithoutSelf>(s.screen, s.shell);
    s.input = std::make_shared<InputPastSelf>(s.input, s.shell);
}

std::string no_display_notice() {
    const char* name = std::getenv("DISPLAY");
    return std::string("ruvo: no display reachable (DISPLAY is ") +
           (name != nullptr && *name != '\0' ? std::string("\"") + name + "\"" : "unset") +
           "), so there is no pet window; chat with RUVO in a browser at the address printed "
           "below.\n";
}

}  // namespace

ServiceChoice make_services(const ServiceOptions& options) {
    ServiceChoice choice;
    const bool display = x_display_reachable();
    const bool desktop = !options.headless && display;
    if (!options.headless && !display) choice.notice = no_display_notice();

    Services& s = choice.services;
    s = without_a_desktop(options.secrets);
    if (display) use_the_display(s);
    if (desktop) use_the_pet_window(s);
    util::log_info(kTarget, "facilities", facility_names(s));

    const ShellChoice shell =
        options.choose_shell ? options.choose_shell(*s.processes, HostOs::Linux) : ShellChoice{};
    s.host = linux_host(shell.kind, shell.program);
    return choice;
}

}  // namespace ruvo::platform
