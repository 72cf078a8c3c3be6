#pragma once
// What the graphical session in front of the user gives the agent: which display system it
// is, which desktop runs it, and by which way the screen is seen, input reaches windows, the
// pet is shown and the clipboard is held. The factory fills it in as it chooses the back
// ends; the start-up log, the settings view and the model's description of the machine read
// it, so that all three say the same about what works here.

#include <string>
#include <utility>
#include <vector>

namespace ruvo::platform {

enum class DisplayKind { None, X11, Wayland };

// The Wayland compositor, as far as the globals it offers tell.
enum class Compositor { Unknown, Mutter, KWin, Wlroots, Weston };

enum class CaptureWay {
    None,
    X11,               // the X server's own pixels
    ScreenCastPortal,  // a PipeWire stream the user agreed to share
    ScreenshotPortal,  // one picture per request, where the portal asks nothing
};

enum class InputWay {
    None,
    X11,                  // XTest on an X11 desktop: every window
    X11WindowsOnly,       // XTest through XWayland: it reaches X11 windows only
    RemoteDesktopPortal,  // the portal's pointer and keyboard, after the user's consent
    VirtualDevices,       // the compositor's virtual pointer and keyboard (wlroots)
};

enum class PetWay { None, X11Window, LayerShell, XWayland };

enum class ClipboardWay { None, Gtk, X11Tools, WlClipboard };

// How the hide shortcut reaches the pet: an X11 grab on X11; under Wayland the desktop
// portal's global shortcuts where offered (if the desktop binds it), else none: starting the
// program again brings the pet back.
enum class ShortcutWay { None, X11Grab, SecondStart, Portal };

struct DesktopSession {
    DisplayKind display = DisplayKind::None;
    std::string desktop;  // XDG_CURRENT_DESKTOP as the session sets it; may be empty
    Compositor compositor = Compositor::Unknown;  // Wayland sessions only
    bool xwayland = false;          // a Wayland session with an X server for X11 programs
    bool layer_shell = false;       // the compositor places overlay surfaces (zwlr_layer_shell_v1)
    bool virtual_pointer = false;   // zwlr_virtual_pointer_manager_v1
    bool virtual_keyboard = false;  // zwp_virtual_keyboard_manager_v1
    CaptureWay capture = CaptureWay::None;
    bool capture_consent = false;  // the user's consent to share the screen is kept
    InputWay input = InputWay::None;
    bool input_consent = false;  // input needs no consent here, or the user's is kept
    PetWay pet = PetWay::None;
    ClipboardWay clipboard = ClipboardWay::None;
    ShortcutWay shortcut = ShortcutWay::None;
};

bool is_wayland(const DesktopSession& session);

// The session as short key/value words ("display" = "wayland", "desktop" = "GNOME (mutter)",
// "xwayland", "capture", "input_reach", "pet", "shortcut", "clipboard_tool"), for the facilities
// log line (beside the facilities' own names, whose keys they do not repeat) and the settings view.
std::vector<std::pair<std::string, std::string>> session_facts(const DesktopSession& session);

std::string compositor_word(Compositor compositor);

}  // namespace ruvo::platform
