/*
 * Turns a filled-in DesktopSession into short text pairs for logs and settings. session_facts is
 * the entry point: it picks which pairs apply to the display kind and asks one word helper per
 * field for the value. The helpers read what they are given and keep no state, so the same session
 * gives the same pairs in the same order.
 */
#include "platform/desktop_session.hpp"

namespace ruvo::platform {

bool is_wayland(const DesktopSession& session) {
    return session.display == DisplayKind::Wayland;
}

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// compositor. A value without a case of its own falls through to the last return.
std::string compositor_word(Compositor compositor) {
    switch (compositor) {
        case Compositor::Mutter:
            return "mutter";
        case Compositor::KWin:
            return "kwin";
        case Compositor::Wlroots:
            return "wlroots";
        case Compositor::Weston:
            return "weston";
        case Compositor::Unknown:
            break;
    }
    return "unknown compositor";
}

namespace {

std::string display_word(DisplayKind kind) {
    switch (kind) {
        case DisplayKind::X11:
            return "x11";
        case DisplayKind::Wayland:
            return "wayland";
        case DisplayKind::None:
            break;
    }
    return "none";
}

// The compositor is added under Wayland only, where that field has a meaning: "GNOME" with Mutter
// gives "GNOME (mutter)", while on X11 it stays "GNOME".
std::string desktop_words(const DesktopSession& s) {
    std::string name = s.desktop.empty() ? std::string("unnamed desktop") : s.desktop;
    if (s.display == DisplayKind::Wayland) name += " (" + compositor_word(s.compositor) + ")";
    return name;
}

// Consent changes the wording for the screencast portal alone; the other ways ignore
// capture_consent.
std::string capture_words(const DesktopSession& s) {
    switch (s.capture) {
        case CaptureWay::X11:
            return "x11";
        case CaptureWay::ScreenCastPortal:
            return s.capture_consent ? "screencast portal, consent kept"
                                     : "screencast portal, consent asked on first use";
        case CaptureWay::ScreenshotPortal:
            return "screenshot portal";
        case CaptureWay::None:
            break;
    }
    return "none";
}

// `consent` matters for the remote desktop portal alone, so a true value beside another way does
// not show in the text.
std::string input_words(InputWay way, bool consent) {
    switch (way) {
        case InputWay::X11:
            return "x11";
        case InputWay::X11WindowsOnly:
            return "x11 windows only (xwayland)";
        case InputWay::RemoteDesktopPortal:
            return consent ? "remote desktop portal, consent kept"
                           : "remote desktop portal, consent asked on first use";
        case InputWay::VirtualDevices:
            return "virtual pointer and keyboard";
        case InputWay::None:
            break;
    }
    return "none";
}

std::string pet_words(PetWay way) {
    switch (way) {
        case PetWay::X11Window:
            return "x11 window";
        case PetWay::LayerShell:
            return "layer-shell";
        case PetWay::XWayland:
            return "xwayland window";
        case PetWay::None:
            break;
    }
    return "none";
}

std::string shortcut_words(ShortcutWay way) {
    switch (way) {
        case ShortcutWay::X11Grab:
            return "x11 grab";
        case ShortcutWay::SecondStart:
            return "second start";
        case ShortcutWay::Portal:
            return "global shortcuts portal, else second start";
        case ShortcutWay::None:
            break;
    }
    return "none";
}

std::string clipboard_words(ClipboardWay way) {
    switch (way) {
        case ClipboardWay::Gtk:
            return "gtk";
        case ClipboardWay::X11Tools:
            return "xclip/xsel";
        case ClipboardWay::WlClipboard:
            return "wl-clipboard";
        case ClipboardWay::None:
            break;
    }
    return "none";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> session_facts(const DesktopSession& s) {
    std::vector<std::pair<std::string, std::string>> out{{"display", display_word(s.display)}};
    // Without a display the remaining fields describe nothing, so the list ends after the single
    // pair "display" = "none".
    if (s.display == DisplayKind::None) return out;
    out.emplace_back("desktop", desktop_words(s));
    // An X11 session leaves this pair out and gets seven pairs; a Wayland session gets eight.
    // Readers should look pairs up by key, not by position.
    if (s.display == DisplayKind::Wayland) out.emplace_back("xwayland", s.xwayland ? "yes" : "no");
    out.emplace_back("capture", capture_words(s));
    out.emplace_back("input_reach", input_words(s.input, s.input_consent));
    out.emplace_back("pet", pet_words(s.pet));
    out.emplace_back("shortcut", shortcut_words(s.shortcut));
    out.emplace_back("clipboard_tool", clipboard_words(s.clipboard));
    return out;
}

}  // namespace ruvo::platform
