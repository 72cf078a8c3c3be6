// The factory in a real compositor's session, and what XTest through XWayland reaches: X11
// windows, never a Wayland window or a focus that is not on an X11 window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "desktop_support.hpp"
#include "platform/services.hpp"
#include "platform/x11/x11_input_synth.hpp"
#include "test_support.hpp"

namespace ruvo::platform {
namespace {

using testing::ChildProcess;
using testing::command_output;
using testing::eventually;

std::string compositor_name() {
    const char* c = std::getenv("RUVO_TEST_COMPOSITOR");
    return c != nullptr ? c : "";
}

TEST(WaylandSession, TheFactoryTellsTheCompositorAndWhatItsXServerReaches) {
    ServiceOptions options;
    options.headless = true;
    const Services s = make_services(options).services;
    const DesktopSession& session = s.host.session;
    const std::string name = compositor_name();
    struct Want {
        Compositor compositor;
        bool layer_shell;
        bool virtual_devices;
        CaptureWay capture;
        InputWay input;
    };
    // The screen and input through the compositor's own ways: the wlroots screenshot portal
    // and virtual devices, the portals' screen sharing and remote desktop elsewhere.
    const Want want =
        name == "sway"     ? Want{Compositor::Wlroots, true, true, CaptureWay::ScreenshotPortal,
                              InputWay::VirtualDevices}
        : name == "mutter" ? Want{Compositor::Mutter, false, false, CaptureWay::ScreenCastPortal,
                                  InputWay::RemoteDesktopPortal}
        : name == "kwin"
            ? Want{Compositor::KWin, true, false, CaptureWay::ScreenCastPortal,
                   InputWay::RemoteDesktopPortal}
            // weston offers neither, and shares its screen with no program:
            // XWayland's input is all there is.
            : Want{Compositor::Weston, false, false, CaptureWay::None, InputWay::X11WindowsOnly};
    EXPECT_EQ(session.display, DisplayKind::Wayland);
    EXPECT_EQ(session.compositor, want.compositor) << name;
    EXPECT_EQ(session.layer_shell, want.layer_shell);
    EXPECT_EQ(session.virtual_pointer, want.virtual_devices);
    EXPECT_TRUE(session.xwayland);
    EXPECT_EQ(session.input, want.input);
    EXPECT_EQ(session.clipboard, ClipboardWay::WlClipboard);
    EXPECT_EQ(session.capture, want.capture);
    // Nothing is asked at start, and nothing kept from a run with no data folder; only the
    // wlroots ways need no consent at all.
    EXPECT_EQ(session.capture_consent, name == "sway");
    EXPECT_EQ(session.input_consent, name == "sway");
    if (name == "weston") {
        EXPECT_EQ(s.input->name(), "XWayland (XTest, X11 windows only)");
        auto monitors = s.screen->monitors();
        ASSERT_FALSE(monitors.ok());
        EXPECT_NE(monitors.error().message.find("weston gives programs no picture of its screen"),
                  std::string::npos)
            << monitors.error().message;
    }
}

// A GTK3 entry dialog on the compositor's own protocol or through XWayland.
std::unique_ptr<ChildProcess> entry_dialog(const std::string& backend, const std::string& title,
                                           const std::filesystem::path& cwd) {
    auto env = testing::desktop_env();
    env["GDK_BACKEND"] = backend;
    return std::make_unique<ChildProcess>(
        "/usr/bin/zenity", std::vector<std::string>{"--entry", "--title=" + title}, env, cwd);
}

// The X window of process `pid` and its centre, once it is shown.
std::optional<std::pair<int, int>> x11_centre(pid_t pid) {
    const std::string id = testing::window_of(pid, std::chrono::seconds(20));
    if (id.empty()) return std::nullopt;
    const std::string info = command_output("xwininfo -id " + id);
    const int x = testing::field(info, "Absolute upper-left X");
    const int y = testing::field(info, "Absolute upper-left Y");
    const int w = testing::field(info, "Width");
    const int h = testing::field(info, "Height");
    if (x == -99999 || y == -99999 || w <= 0 || h <= 0) return std::nullopt;
    return std::make_pair(x + w / 2, y + h / 2);
}

TEST(WaylandSession, XTestRefusesWhatIsNoX11WindowAndStillReachesX11Ones) {
    testing::TempDir dir;
    X11InputSynth input({}, X11Reach::X11WindowsOnly);

    // A Wayland window in front, nothing of X11 anywhere.
    auto wayland = entry_dialog("wayland", "Wayland entry", dir.path());
    {
        auto session = input.open();
        ASSERT_TRUE(session.ok()) << session.error().message;
        auto moved = (*session)->move_to(640, 400);
        ASSERT_FALSE(moved.ok());
        EXPECT_NE(moved.error().message.find("nothing X11 is under the pointer at (640, 400)"),
                  std::string::npos)
            << moved.error().message;
        EXPECT_FALSE((*session)->click(MouseButton::Left).ok());
        EXPECT_FALSE((*session)->scroll(1, 0).ok());
        EXPECT_FALSE((*session)->cursor_position().ok());
        auto typed = (*session)->type_text("lost");
        ASSERT_FALSE(typed.ok());
        EXPECT_NE(typed.error().message.find("the keyboard focus is not on an X11 window"),
                  std::string::npos)
            << typed.error().message;
        EXPECT_FALSE((*session)->key_down({"enter", false}).ok());
    }
    wayland->stop(SIGTERM, std::chrono::seconds(5));

    // An X11 dialog: the compositor gives it the focus; pointer and keys reach it.
    auto x11 = entry_dialog("x11", "X11 entry", dir.path());
    auto session = input.open();
    ASSERT_TRUE(session.ok()) << session.error().message;
    // The compositor may place the window after it first shows.
    util::Result<void> moved = util::Error("the X11 dialog never showed");
    EXPECT_TRUE(eventually(
        [&] {
            if (const auto centre = x11_centre(x11->pid()))
                moved = (*session)->move_to(centre->first, centre->second);
            return moved.ok();
        },
        std::chrono::seconds(10)))
        << moved.error().message;
    EXPECT_TRUE((*session)->cursor_position().ok());
    auto typed_at = [&]() -> util::Result<void> { return (*session)->type_text("reached\n"); };
    util::Result<void> typed = util::Error("not tried");
    // The compositor focuses the new window as it maps it.
    ASSERT_TRUE(eventually(
        [&] {
            typed = typed_at();
            return typed.ok();
        },
        std::chrono::seconds(10)))
        << typed.error().message;
    ASSERT_TRUE(x11->wait(std::chrono::seconds(10)).has_value());
    EXPECT_EQ(x11->out(), "reached\n");
}

}  // namespace
}  // namespace ruvo::platform
