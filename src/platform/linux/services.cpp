// The Linux session's facilities. The pet window needs a display (an X server, or a Wayland
// compositor that takes layer surfaces) and no --headless; the screen, input, accessibility
// and notification facilities use the display whenever it answers, so a headless agent still
// sees and operates the desktop in front of the user. A Wayland session is told apart from an
// X11 one: its X server (XWayland), if any, holds only the X11 programs, so what speaks X11 is
// used only where it reaches something, and says so.

#include "platform/services.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/atspi/atspi_accessibility.hpp"
#include "platform/freedesktop/command_clipboard.hpp"
#include "platform/freedesktop/libnotify_notifier.hpp"
#include "platform/freedesktop/linux_host.hpp"
#include "platform/freedesktop/portal_hotkey_service.hpp"
#include "platform/freedesktop/xdg_app_launcher.hpp"
#include "platform/gtk/gtk_shell_clipboard.hpp"
#include "platform/gtk/gtk_window_shell.hpp"
#include "platform/null/null_facilities.hpp"
#include "platform/os/env.hpp"
#include "platform/posix/posix_process_runner.hpp"
#include "platform/posix/procfs_process_list.hpp"
#include "platform/self_excluded.hpp"
#include "platform/wayland/portal_input_synth.hpp"
#include "platform/wayland/portal_screen_capture.hpp"
#include "platform/wayland/wayland_compositor.hpp"
#include "platform/wayland/wlr_virtual_input.hpp"
#include "platform/x11/x11_hotkey_service.hpp"
#include "platform/x11/x11_input_synth.hpp"
#include "platform/x11/x11_repaint_watch.hpp"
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

// Which display system the session runs, and what its compositor offers.
DesktopSession detect_session(bool x_reachable) {
    DesktopSession session;
    session.desktop = os::get_env("XDG_CURRENT_DESKTOP").value_or("");
    if (wayland_session_announced()) {
        if (auto offer = probe_compositor()) {
            describe_compositor(*offer, session);
            session.xwayland = x_reachable;
            return session;
        } else {
            util::log_warn(kTarget, "a Wayland session without a compositor that answers",
                           {{"error", offer.error().message}});
        }
    }
    if (x_reachable) session.display = DisplayKind::X11;
    return session;
}

// The X11 desktop's own facilities, for the agent whether or not the pet window is shown.
void use_the_x11_display(Services& s, DesktopSession& session) {
    s.screen = std::make_shared<X11ScreenCapture>();
    s.input = std::make_shared<X11InputSynth>();
    session.capture = CaptureWay::X11;
    session.input = InputWay::X11;
}

// The command-line clipboard speaks to the compositor itself (wl-copy, wl-paste).
void wayland_clipboard(Services& s, DesktopSession& session) {
    s.clipboard = std::make_shared<CommandClipboard>(s.processes);
    session.clipboard = ClipboardWay::WlClipboard;
}

// A Wayland session's: the screen through the desktop portals, input through the
// remote-desktop portal (GNOME, KDE) or the compositor's virtual devices (wlroots). The X server
// beside the compositor shows and takes input for X11 programs only, so its pictures would be
// black where the other windows are; its input stands in only where no Wayland input exists.
// Nothing asks the user anything here: consent is asked when an action first needs it.
void use_the_wayland_session(Services& s, DesktopSession& session,
                             const std::filesystem::path& data_dir) {
    PortalScreenOptions screen;
    if (!data_dir.empty()) screen.token_file = data_dir / "screen-share.token";
    // The wlroots Screenshot portal answers without a dialog; elsewhere it asks every time,
    // and screen sharing asks once.
    screen.screenshot_first = session.compositor == Compositor::Wlroots;
    if (session.compositor == Compositor::Weston) {
        // weston shares its screen with no program: no desktop portal has a back end for it,
        // and its screenshot protocol serves only the screenshot tool it starts itself.
        s.screen = std::make_shared<NullScreenCapture>(
            "weston gives programs no picture of its screen (no desktop portal shares it, and "
            "its screenshot protocol serves only its own screenshot tool)");
        session.capture = CaptureWay::None;
    } else {
        auto capture = std::make_shared<PortalScreenCapture>(screen);
        session.capture =
            screen.screenshot_first ? CaptureWay::ScreenshotPortal : CaptureWay::ScreenCastPortal;
        session.capture_consent = screen.screenshot_first || capture->consent_given();
        s.screen = capture;
        const std::weak_ptr<PortalScreenCapture> shared = capture;
        s.refresh_session = [shared](DesktopSession& now) {
            if (auto c = shared.lock(); c && now.capture == CaptureWay::ScreenCastPortal)
                now.capture_consent = c->consent_given();
        };
    }

    if (session.virtual_pointer && session.virtual_keyboard) {
        s.input = std::make_shared<WlrVirtualInput>();
        session.input = InputWay::VirtualDevices;
        session.input_consent = true;
        return wayland_clipboard(s, session);
    }
    if (session.compositor == Compositor::Mutter || session.compositor == Compositor::KWin) {
        PortalInputOptions input;
        if (!data_dir.empty()) input.token_file = data_dir / "remote-desktop.token";
        input.motion_in_stream_pixels = session.compositor == Compositor::Mutter;
        auto portal = std::make_shared<PortalInputSynth>(input);
        session.input = InputWay::RemoteDesktopPortal;
        session.input_consent = portal->consent_given();
        s.input = portal;
        const std::weak_ptr<PortalInputSynth> driven = portal;
        s.refresh_session = [screen_now = s.refresh_session, driven](DesktopSession& now) {
            screen_now(now);
            if (auto p = driven.lock()) now.input_consent = p->consent_given();
        };
        return wayland_clipboard(s, session);
    }
    if (session.xwayland) {
        s.input = std::make_shared<X11InputSynth>(std::string{}, X11Reach::X11WindowsOnly);
        session.input = InputWay::X11WindowsOnly;
    } else {
        s.input = std::make_shared<NullInputSynth>(
            "this Wayland session offers no synthetic input RUVO can use (no XWayland for X11 "
            "windows either)");
    }
    wayland_clipboard(s, session);
}

// The facilities of the session's display (X11 or Wayland), whether or not the pet window is
// shown.
void use_the_display(Services& s, DesktopSession& session, const std::filesystem::path& data_dir) {
    s.notifier = std::make_shared<LibnotifyNotifier>();
    if (is_wayland(session)) {
        use_the_wayland_session(s, session, data_dir);
    } else {
        use_the_x11_display(s, session);
    }
    // The X server places the windows it holds (all of them on X11, the X11 programs' under
    // XWayland); a Wayland compositor tells nobody where other programs' windows are.
    std::shared_ptr<WindowDirectory> windows;
    if (!is_wayland(session) || session.xwayland) windows = std::make_shared<X11WindowDirectory>();
    auto a11y = std::make_shared<AtspiAccessibility>(windows, true, is_wayland(session));
    s.accessibility = a11y;
    // Nor does it name them: the process list takes the titles the programs publish in their
    // accessibility trees, beside XWayland's.
    if (is_wayland(session)) {
        const bool xwayland = session.xwayland;
        s.process_list = std::make_shared<ProcfsProcessList>([a11y, xwayland] {
            auto titles = a11y->window_titles();
            if (xwayland) titles.merge(x11_window_titles());
            return titles;
        });
    }
    // Programs that publish their accessibility tree only for an assistive technology (Qt,
    // browsers) do so from now on, so that the agent can read them.
    if (auto a11y = enable_desktop_accessibility(); !a11y)
        util::log_warn(kTarget, "accessibility not announced to the desktop",
                       {{"error", a11y.error().message}});
}

// The pet window, its shortcut and clipboard; the agent sees and operates the desktop, not the
// window above it. Its clipboard is the window's own on X11 only: through XWayland it would
// reach Wayland programs only while an X11 window has the focus, and a layer surface never
// holds the keyboard focus a Wayland client needs to set it, so the compositor's own
// clipboard (wl-copy) stays in use in a Wayland session.
void use_the_pet_window(Services& s, DesktopSession& session) {
    // On X11 the root window shows what a capture will: it tells when the pet is off the screen.
    // XWayland's holds the X11 windows' own pixels, not what the compositor composes from them
    // (which applies the pet's opacity), and a layer surface is left out by unmapping it: under
    // Wayland the shell waits its fixed while, and the portal's picture is one drawn after it.
    std::unique_ptr<RepaintWatch> repaint;
    if (!is_wayland(session)) repaint = std::make_unique<X11RepaintWatch>();
    auto shell = std::make_shared<GtkWindowShell>(std::move(repaint));
    s.shell = shell;
    // Under Wayland an X11 grab would see the keys only while an X11 window has the focus:
    // the shortcut is the desktop portal's where it offers one, else there is none and the
    // second start brings the pet back (the page says so).
    if (shell->surface() == PetSurface::X11Window) {
        s.hotkeys = std::make_shared<X11HotkeyService>();
        session.shortcut = ShortcutWay::X11Grab;
    } else if (PortalHotkeyService::offered()) {
        s.hotkeys = std::make_shared<PortalHotkeyService>();
        session.shortcut = ShortcutWay::Portal;
    } else {
        s.hotkeys = std::make_shared<NullHotkeyService>(
            "this Wayland desktop gives programs no global shortcuts; starting RUVO again "
            "brings the pet back");
        session.shortcut = ShortcutWay::SecondStart;
    }
    switch (shell->surface()) {
        case PetSurface::X11Window:
            session.pet = PetWay::X11Window;
            break;
        case PetSurface::LayerShell:
            session.pet = PetWay::LayerShell;
            break;
        case PetSurface::XWaylandShrunk:
            session.pet = PetWay::XWayland;
            // weston's X window manager places an X11 window itself and keeps it there.
            if (session.compositor == Compositor::Weston)
                util::log_warn(kTarget,
                               "weston places the pet window itself: it stays where weston puts "
                               "it and does not walk",
                               {});
            break;
    }
    if (!is_wayland(session)) {
        s.clipboard = std::make_shared<GtkShellClipboard>(s.shell);
        session.clipboard = ClipboardWay::Gtk;
    }
    s.screen = std::make_shared<ScreenWithoutSelf>(s.screen, s.shell);
    s.input = std::make_shared<InputPastSelf>(s.input, s.shell);
}

std::string no_display_notice(const DesktopSession& session) {
    if (is_wayland(session))
        return "ruvo: this Wayland desktop takes no layer surfaces and has no XWayland, one of "
               "which the pet window needs, so there is no pet window; chat with RUVO in a "
               "browser at the address printed below.\n";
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
    Services& s = choice.services;
    s = without_a_desktop(options.secrets);
    DesktopSession session = detect_session(display);
    // The pet window is an X11 one, or a layer surface where the compositor takes them: a
    // Wayland session without XWayland still has a pet there.
    const bool pet_shown = display || (is_wayland(session) && session.layer_shell);
    const bool desktop = !options.headless && pet_shown;
    if (!options.headless && !pet_shown) {
        choice.notice = no_display_notice(session);
        s.shell = std::make_shared<NullWindowShell>(
            is_wayland(session) ? "no layer surfaces and no XWayland" : "no display");
    }
    if (session.display == DisplayKind::X11) session.clipboard = ClipboardWay::X11Tools;
    if (session.display != DisplayKind::None) use_the_display(s, session, options.data_dir);
    if (desktop) use_the_pet_window(s, session);
    auto facts = facility_names(s);
    for (auto& fact : session_facts(session)) facts.push_back(std::move(fact));
    util::log_info(kTarget, "facilities", facts);

    const ShellChoice shell =
        options.choose_shell ? options.choose_shell(*s.processes, HostOs::Linux) : ShellChoice{};
    s.host = linux_host(shell.kind, shell.program);
    s.host.session = std::move(session);
    return choice;
}

}  // namespace ruvo::platform
