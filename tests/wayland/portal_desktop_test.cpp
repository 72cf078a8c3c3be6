// The Wayland screen and input on real compositors run headless (with_compositor.sh --portals):
// mutter with its portal, whose consent dialogs are answered through the accessibility tree
// as a user would, and sway with the wlroots portal and virtual devices. A GTK window on the
// Wayland side shows what reaches it and paints colours the pictures are checked against.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/portal_input_synth.hpp"
#include "platform/wayland/portal_screen_capture.hpp"
#include "platform/wayland/wlr_virtual_input.hpp"
#include "portal_peers.hpp"

namespace ruvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace portal_peers;

class PortalDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("ruvo-portal-test-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(PortalDesktop, MutterScreenIsSharedOnceAndTheConsentKept) {
    if (compositor() != "mutter") GTEST_SKIP() << "runs on mutter";
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    const fs::path token = dir_ / "screen-share.token";

    // First use: the user is asked, ticks "Remember this selection" and shares the monitor.
    {
        auto user = answer_dialog({"--tick", "Remember this selection", "--pick-first", "Share"});
        PortalScreenCapture screen({token});
        EXPECT_FALSE(screen.consent_given());
        auto monitors = screen.monitors();
        ASSERT_TRUE(monitors) << monitors.error().full();
        ASSERT_EQ(monitors->size(), 1u);
        EXPECT_EQ(monitors->front().size.width, 1280);
        EXPECT_EQ(monitors->front().size.height, 800);
        auto image = screen.capture(monitors->front());
        ASSERT_TRUE(image) << image.error().full();
        expect_probe_colours(*image);
        EXPECT_EQ(user->exit_code(), 0) << "no consent dialog was answered";
        // A later capture reads the open stream.
        auto again = screen.capture(monitors->front());
        ASSERT_TRUE(again) << again.error().full();
        expect_probe_colours(*again);
        EXPECT_TRUE(screen.consent_given());
    }
    ASSERT_TRUE(fs::exists(token));
    EXPECT_EQ(fs::status(token).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::string kept;
    std::getline(std::ifstream(token), kept);
    EXPECT_FALSE(kept.empty());

    // Next run: nobody answers dialogs, and none may come (it would wait out the 5 s).
    {
        PortalScreenOptions options{token};
        options.consent_wait = 5s;
        PortalScreenCapture screen(options);
        EXPECT_TRUE(screen.consent_given());
        auto monitors = screen.monitors();
        ASSERT_TRUE(monitors) << monitors.error().full();
        auto image = screen.capture(monitors->front());
        ASSERT_TRUE(image) << image.error().full();
        expect_probe_colours(*image);
    }

    // A token the portal does not know: asked again, and the new consent kept instead.
    { std::ofstream(token) << "not-a-token-of-this-desktop\n"; }
    {
        auto user = answer_dialog({"--tick", "Remember this selection", "--pick-first", "Share"});
        PortalScreenCapture screen({token});
        auto monitors = screen.monitors();
        ASSERT_TRUE(monitors) << monitors.error().full();
        EXPECT_EQ(user->exit_code(), 0) << "the user was not asked again";
    }
    std::getline(std::ifstream(token), kept);
    EXPECT_NE(kept, "not-a-token-of-this-desktop");
    EXPECT_FALSE(kept.empty());
}

TEST_F(PortalDesktop, MutterRefusedScreenSharingIsAnErrorThatSaysSo) {
    if (compositor() != "mutter") GTEST_SKIP() << "runs on mutter";
    const fs::path token = dir_ / "screen-share.token";
    auto user = answer_dialog({"Cancel"});
    PortalScreenCapture screen({token});
    auto monitors = screen.monitors();
    ASSERT_FALSE(monitors);
    EXPECT_NE(monitors.error().message.find("declined"), std::string::npos)
        << monitors.error().full();
    EXPECT_EQ(user->exit_code(), 0);
    EXPECT_FALSE(fs::exists(token));
    EXPECT_FALSE(screen.consent_given());
}

// What the input sessions of both desktops must get across to a Wayland window.
void drive_probe(InputSynth& synth, Child& probe, bool layout_bound) {
    auto opened = synth.open();
    ASSERT_TRUE(opened) << opened.error().full();
    InputSession& in = **opened;

    // The coordinates of the picture are the coordinates the window sees.
    const struct {
        int x, y;
        MouseButton button;
        const char* expected;
    } clicks[] = {{640, 400, MouseButton::Left, "button 1 640 400"},
                  {900, 700, MouseButton::Right, "button 3 900 700"},
                  {17, 780, MouseButton::Middle, "button 2 17 780"}};
    for (const auto& c : clicks) {
        ASSERT_TRUE(in.move_to(c.x, c.y));
        ASSERT_TRUE(in.click(c.button));
        auto seen = probe.line_starting("button");
        ASSERT_TRUE(seen) << "no click reached the window for " << c.expected;
        EXPECT_EQ(*seen, c.expected);
    }
    auto at = in.cursor_position();
    ASSERT_TRUE(at) << at.error().full();
    EXPECT_EQ(at->x, 17);
    EXPECT_EQ(at->y, 780);

    ASSERT_TRUE(in.scroll(2, 0));
    auto scrolled = probe.line_starting("scroll");
    ASSERT_TRUE(scrolled);
    EXPECT_EQ(*scrolled, "scroll down");

    // Into the entry.
    ASSERT_TRUE(in.move_to(200, 15));
    ASSERT_TRUE(in.click(MouseButton::Left));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(in.type_text("Hi there, 42!"));
    std::optional<std::string> text;
    while (auto line = probe.line_starting("text", 3s)) text = line;
    EXPECT_EQ(text.value_or("nothing typed"), "text Hi there, 42!");

    // A key combination: Control held while a letter goes down.
    ASSERT_TRUE(in.key_down({"control", false}));
    ASSERT_TRUE(in.key_down({"a", true}));
    ASSERT_TRUE(in.key_up({"a", true}));
    ASSERT_TRUE(in.key_up({"control", false}));
    auto combo = probe.line_starting("key a");
    ASSERT_TRUE(combo);
    EXPECT_EQ(*combo, "key a 1 0");

    // A character of no Latin layout: typed where the input brings its own keymap, refused
    // (never dropped in silence) where the desktop types only keys of its layout.
    auto typed = in.type_text("é");
    if (layout_bound) {
        ASSERT_FALSE(typed);
        EXPECT_NE(typed.error().message.find("keyboard layout"), std::string::npos);
    } else {
        ASSERT_TRUE(typed) << typed.error().full();
        auto seen = probe.line_starting("key eacute");
        EXPECT_TRUE(seen) << "é did not reach the window";
    }
}

TEST_F(PortalDesktop, MutterPointerAndKeysReachAWaylandWindowThroughThePortal) {
    if (compositor() != "mutter") GTEST_SKIP() << "runs on mutter";
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    auto user = answer_dialog({"--tick", "Allow remote interaction", "--pick-first", "Share"});
    PortalInputSynth synth({dir_ / "remote-desktop.token"});
    EXPECT_FALSE(synth.consent_given());
    drive_probe(synth, *probe, true);
    EXPECT_EQ(user->exit_code(), 0) << "no consent dialog was answered";
    EXPECT_TRUE(synth.consent_given());
    // The session stays open for the next tool call: no second dialog.
    auto next = synth.open();
    ASSERT_TRUE(next) << next.error().full();
    ASSERT_TRUE((*next)->move_to(640, 400));
    ASSERT_TRUE((*next)->click(MouseButton::Left));
    auto seen = probe->line_starting("button");
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "button 1 640 400");
}

TEST_F(PortalDesktop, SwayScreenshotPortalMatchesTheCompositorsOwnPicture) {
    if (compositor() != "sway") GTEST_SKIP() << "runs on sway";
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    PortalScreenOptions options{dir_ / "screen-share.token"};
    options.screenshot_first = true;
    PortalScreenCapture screen(options);
    auto monitors = screen.monitors();
    ASSERT_TRUE(monitors) << monitors.error().full();
    ASSERT_EQ(monitors->size(), 1u);
    auto image = screen.capture(monitors->front());
    ASSERT_TRUE(image) << image.error().full();
    expect_probe_colours(*image);

    const std::string own = (dir_ / "grim.png").string();
    Child grim({"grim", own});
    ASSERT_EQ(grim.exit_code(), 0);
    auto reference = read_png(own);
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->width, image->width);
    ASSERT_EQ(reference->height, image->height);
    // The same screen, pixel for pixel but for a few (a caret may blink between the two).
    std::size_t differing = 0;
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::abs(int(image->pixels[i + c]) - int(reference->pixels[i + c])));
        if (d > 8) ++differing;
    }
    EXPECT_LT(differing, image->pixels.size() / 4 / 1000) << differing << " pixels differ";
    // No dialog, nothing to keep.
    EXPECT_FALSE(fs::exists(dir_ / "screen-share.token"));
}

TEST_F(PortalDesktop, SwayVirtualPointerAndKeyboardReachAWaylandWindow) {
    if (compositor() != "sway") GTEST_SKIP() << "runs on sway";
    ASSERT_TRUE(WlrVirtualInput::offered());
    auto probe = start_probe();
    ASSERT_TRUE(probe) << "the probe window did not come up";
    WlrVirtualInput synth;
    drive_probe(synth, *probe, false);

    // A new keymap while Control is held keeps Control held.
    auto opened = synth.open();
    ASSERT_TRUE(opened);
    ASSERT_TRUE((*opened)->key_down({"control", false}));
    ASSERT_TRUE((*opened)->key_down({"ß", true}));
    ASSERT_TRUE((*opened)->key_up({"ß", true}));
    ASSERT_TRUE((*opened)->key_up({"control", false}));
    auto seen = probe->line_starting("key ssharp");
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, "key ssharp 1 0");
}

TEST_F(PortalDesktop, PointsOffTheScreenAreRefused) {
    if (compositor() != "sway") GTEST_SKIP() << "runs on sway";
    WlrVirtualInput synth;
    auto opened = synth.open();
    ASSERT_TRUE(opened) << opened.error().full();
    for (auto [x, y] : {std::pair{-1, 10}, std::pair{1280, 10}, std::pair{10, 800}}) {
        auto moved = (*opened)->move_to(x, y);
        ASSERT_FALSE(moved) << x << "," << y;
        EXPECT_NE(moved.error().message.find("outside the screen"), std::string::npos);
    }
    // Before any move the position is not known, and that is said.
    WlrVirtualInput fresh;
    auto session = fresh.open();
    ASSERT_TRUE(session);
    EXPECT_FALSE((*session)->cursor_position());
}

}  // namespace
}  // namespace ruvo::platform
