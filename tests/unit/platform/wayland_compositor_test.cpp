// Telling the compositors apart by the globals they offer (as sway 1.7, mutter 43 and
// kwin 5.27 list them, cut to the interesting ones), and the words the session is described
// with.

#include "platform/wayland/wayland_compositor.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ruvo::platform {
namespace {

const std::set<std::string> kCommon{"wl_compositor", "wl_shm",      "wl_seat",
                                    "wl_output",     "xdg_wm_base", "zxdg_output_manager_v1"};

std::set<std::string> with_common(std::set<std::string> own) {
    own.insert(kCommon.begin(), kCommon.end());
    return own;
}

TEST(WaylandCompositor, EachFamilyIsKnownByTheProtocolsOnlyItOffers) {
    struct Case {
        const char* what;
        std::set<std::string> globals;
        const char* desktop;
        Compositor want;
    };
    const Case cases[] = {
        // wlroots offers KDE's decoration and idle protocols too: they must not make it KWin.
        {"sway",
         with_common({"zwlr_layer_shell_v1", "org_kde_kwin_server_decoration_manager",
                      "org_kde_kwin_idle", "zwlr_screencopy_manager_v1",
                      "zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1"}),
         "", Compositor::Wlroots},
        // KWin offers the wlroots layer shell and data control: they must not make it wlroots.
        {"kwin",
         with_common({"zwlr_layer_shell_v1", "zwlr_data_control_manager_v1",
                      "org_kde_kwin_server_decoration_manager", "org_kde_plasma_shell",
                      "kde_output_device_v2"}),
         "", Compositor::KWin},
        {"mutter", with_common({"gtk_shell1", "zwp_pointer_constraints_v1"}), "",
         Compositor::Mutter},
        {"weston", with_common({"weston_desktop_shell", "weston_capture_v1"}), "",
         Compositor::Weston},
        // Nothing telling in the globals: the session's own name decides.
        {"named GNOME", kCommon, "ubuntu:GNOME", Compositor::Mutter},
        {"named KDE", kCommon, "KDE", Compositor::KWin},
        {"named sway", kCommon, "sway", Compositor::Wlroots},
        {"unnamed", kCommon, "", Compositor::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compositor_of(c.globals, c.desktop), c.want);
    }
}

TEST(WaylandCompositor, TheOfferSaysWhichProtocolsThePetAndTheInputCanUse) {
    DesktopSession sway;
    describe_compositor(
        {with_common({"zwlr_layer_shell_v1", "zwlr_screencopy_manager_v1",
                      "zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1"})},
        sway);
    EXPECT_EQ(sway.display, DisplayKind::Wayland);
    EXPECT_TRUE(sway.layer_shell);
    EXPECT_TRUE(sway.virtual_pointer);
    EXPECT_TRUE(sway.virtual_keyboard);

    DesktopSession mutter;
    describe_compositor({with_common({"gtk_shell1"})}, mutter);
    EXPECT_EQ(mutter.compositor, Compositor::Mutter);
    EXPECT_FALSE(mutter.layer_shell);
    EXPECT_FALSE(mutter.virtual_pointer);
    EXPECT_FALSE(mutter.virtual_keyboard);
}

std::map<std::string, std::string> facts_of(const DesktopSession& s) {
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : session_facts(s)) out[key] = value;
    return out;
}

TEST(DesktopSessionFacts, SayWhatTheSessionGivesAndNothingForNoDisplay) {
    EXPECT_EQ(facts_of(DesktopSession{}),
              (std::map<std::string, std::string>{{"display", "none"}}));

    DesktopSession gnome;
    gnome.display = DisplayKind::Wayland;
    gnome.desktop = "GNOME";
    gnome.compositor = Compositor::Mutter;
    gnome.xwayland = true;
    gnome.capture = CaptureWay::ScreenCastPortal;
    gnome.input = InputWay::X11WindowsOnly;
    gnome.pet = PetWay::XWayland;
    gnome.shortcut = ShortcutWay::SecondStart;
    gnome.clipboard = ClipboardWay::WlClipboard;
    EXPECT_EQ(facts_of(gnome), (std::map<std::string, std::string>{
                                   {"display", "wayland"},
                                   {"desktop", "GNOME (mutter)"},
                                   {"xwayland", "yes"},
                                   {"capture", "screencast portal, consent asked on first use"},
                                   {"input_reach", "x11 windows only (xwayland)"},
                                   {"pet", "xwayland window"},
                                   {"shortcut", "second start"},
                                   {"clipboard_tool", "wl-clipboard"}}));
    gnome.capture_consent = true;
    EXPECT_EQ(facts_of(gnome)["capture"], "screencast portal, consent kept");

    // An X11 desktop has no XWayland line and no compositor in its name.
    DesktopSession x11;
    x11.display = DisplayKind::X11;
    x11.desktop = "XFCE";
    x11.capture = CaptureWay::X11;
    x11.input = InputWay::X11;
    x11.pet = PetWay::X11Window;
    x11.shortcut = ShortcutWay::X11Grab;
    x11.clipboard = ClipboardWay::Gtk;
    EXPECT_EQ(facts_of(x11), (std::map<std::string, std::string>{{"display", "x11"},
                                                                 {"desktop", "XFCE"},
                                                                 {"capture", "x11"},
                                                                 {"input_reach", "x11"},
                                                                 {"pet", "x11 window"},
                                                                 {"shortcut", "x11 grab"},
                                                                 {"clipboard_tool", "gtk"}}));
}

}  // namespace
}  // namespace ruvo::platform
