// The real program's pet window, each case on a virtual screen of its own: the hide shortcut,
// the chat size on three screen heights, and transparency under a compositor.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "desktop_support.hpp"
#include "pet_program.hpp"
#include "ruvo_process.hpp"
#include "test_support.hpp"

// Last: Xlib defines macros (None, Bool) that clash with names in the test framework.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::field;
using testing::Geometry;
using testing::geometry_of;
using testing::Grab;
using testing::grab;
using testing::Ruvo;
using testing::VirtualScreen;

// Shown, hidden and total notification counts of the running dunst.
int notifications_seen(const VirtualScreen& screen) {
    int total = 0;
    for (const char* which : {"displayed", "history", "waiting"}) {
        const std::string n = screen.run(std::string("dunstctl count ") + which + " 2>/dev/null");
        if (!n.empty() && std::isdigit(static_cast<unsigned char>(n[0]))) total += std::stoi(n);
    }
    return total;
}

bool notification_service_up(const VirtualScreen& screen) {
    return screen
               .run(
                   "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                   "/org/freedesktop/DBus "
                   "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications "
                   "2>/dev/null")
               .find("boolean true") != std::string::npos;
}

TEST(PetWindow, CtrlShiftHHidesOncePerPressAndTheNextPressBringsItBack) {
    VirtualScreen screen(1280, 800);
    // dunst folds a repeated notification into the one shown unless told otherwise.
    testing::TempDir conf;
    testing::write_text(conf / "dunstrc", "[global]\nstack_duplicates = false\n");
    testing::ChildProcess dunst("/usr/bin/dunst", {"-config", (conf / "dunstrc").string()},
                                screen.env(), "/");
    ASSERT_TRUE(eventually([&] { return notification_service_up(screen); })) << dunst.err();
    Ruvo ruvo(screen);
    ASSERT_FALSE(ruvo.window().empty()) << "the pet window never appeared\n" << ruvo.report();
    ASSERT_TRUE(ruvo.geometry().viewable);

    struct Press {
        bool hidden_after;
        int notifications_after;  // hiding notifies every time, showing never
    };
    const Press presses[] = {{true, 1}, {false, 1}, {true, 2}, {false, 2}};
    int n = 0;
    for (const auto& p : presses) {
        SCOPED_TRACE("press " + std::to_string(++n));
        ASSERT_EQ(screen.status("xdotool key ctrl+shift+h"), 0);
        auto state_is = [&] {
            auto g = ruvo.geometry();
            return p.hidden_after ? g.unmapped : g.viewable;
        };
        EXPECT_TRUE(eventually(state_is, 5s)) << screen.run("xwininfo -id " + ruvo.window());
        // The release does not toggle it a second time.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(state_is()) << screen.run("xwininfo -id " + ruvo.window());
        EXPECT_TRUE(
            eventually([&] { return notifications_seen(screen) == p.notifications_after; }, 5s))
            << notifications_seen(screen);
    }
    EXPECT_EQ(ruvo.stop(), 0) << ruvo.output();
}

TEST(PetWindow, OpeningTheChatSizesTheWindowByTheScreenHeight) {
    struct Case {
        int screen_width, screen_height;
        int chat_height;  // the screen height minus 90, held to 400..540
    };
    const Case cases[] = {{1920, 1080, 540}, {1024, 600, 510}, {800, 450, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen_width) + "x" + std::to_string(c.screen_height));
        VirtualScreen screen(c.screen_width, c.screen_height);
        Ruvo ruvo(screen);
        ASSERT_FALSE(ruvo.window().empty()) << "the pet window never appeared\n" << ruvo.report();
        ASSERT_TRUE(eventually([&] { return ruvo.geometry().width == 200; }));
        const int floor = c.screen_height - 10;
        // The motion engine stands the pet on the floor line.
        EXPECT_TRUE(eventually([&] {
            auto g = ruvo.geometry();
            return g.y + g.height == floor;
        })) << screen.run("xwininfo -id " + ruvo.window());

        // Clicks before the page has loaded reach no cat; a click after it opens the chat.
        bool opened = false;
        for (int attempt = 0; attempt < 15 && !opened; ++attempt) {
            ruvo.click_cat();
            opened = eventually([&] { return ruvo.geometry().width == 620; }, 2s);
        }
        ASSERT_TRUE(opened) << screen.run("xwininfo -id " + ruvo.window()) << ruvo.report();
        // The window grows upward from the floor and stays inside the screen.
        EXPECT_TRUE(eventually([&] {
            auto g = ruvo.geometry();
            return g.width == 620 && g.height == c.chat_height && g.y + g.height == floor &&
                   g.x >= 6 && g.x + g.width <= c.screen_width - 6;
        })) << screen.run("xwininfo -id " + ruvo.window());

        // The cat stays at the bottom right of the grown window; clicking it closes the chat.
        ruvo.click_cat();
        EXPECT_TRUE(eventually([&] {
            auto g = ruvo.geometry();
            return g.width == 200 && g.height == 210 && g.y + g.height == floor;
        })) << screen.run("xwininfo -id " + ruvo.window());
        EXPECT_EQ(ruvo.stop(), 0) << ruvo.output();
    }
}

TEST(PetWindow, TransparentAreasShowTheDesktopUnderACompositor) {
    constexpr unsigned long kDesktop = 0x2060A0;
    VirtualScreen screen(1280, 800);
    // A wallpaper as desktop setters leave it: a pixmap behind the root window, named in
    // _XROOTPMAP_ID, which is where compositors read the desktop from. (A plain background
    // colour, as xsetroot -solid sets it, leaves no pixmap: xcompmgr then paints grey.)
    // Closed before the screen goes: Xlib ends the process when its server vanishes.
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(screen.name().c_str()),
                                                        XCloseDisplay);
    ASSERT_NE(display, nullptr);
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    XColor colour{};
    colour.red = 0x2020;
    colour.green = 0x6060;
    colour.blue = 0xA0A0;
    ASSERT_TRUE(XAllocColor(d, DefaultColormap(d, 0), &colour));
    const Pixmap wallpaper =
        XCreatePixmap(d, root, 8, 8, static_cast<unsigned>(DefaultDepth(d, 0)));
    GC gc = XCreateGC(d, wallpaper, 0, nullptr);
    XSetForeground(d, gc, colour.pixel);
    XFillRectangle(d, wallpaper, gc, 0, 0, 8, 8);
    XFreeGC(d, gc);
    XSetWindowBackgroundPixmap(d, root, wallpaper);
    XClearWindow(d, root);
    XChangeProperty(d, root, XInternAtom(d, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&wallpaper), 1);
    XSync(d, False);

    testing::ChildProcess compositor("/usr/bin/xcompmgr", {}, screen.env(), "/");
    // xcompmgr announces itself by taking the compositing manager selection of the screen.
    ASSERT_TRUE(eventually([&] {
        return XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != 0;
    })) << compositor.err();

    Ruvo ruvo(screen);
    ASSERT_FALSE(ruvo.window().empty()) << "the pet window never appeared\n" << ruvo.report();
    const Geometry first = ruvo.geometry();
    EXPECT_EQ(first.depth, 32) << "not an ARGB visual";
    EXPECT_EQ(first.visual_class, "TrueColor");

    // Once the page has drawn the cat, the window shows it over the desktop while its empty
    // top-left area (the stage's margin, left of any speech bubble) lets the desktop through.
    // The pet walks: a grab counts only when the window stood still around it.
    bool cat_drawn = false;
    unsigned long through = 0;
    unsigned long outside = 0;  // the desktop away from the window
    std::string where;
    for (int attempt = 0; attempt < 100 && !cat_drawn; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(200ms);
        const Geometry before = ruvo.geometry();
        const Grab shot = grab(screen, 1280);
        const Geometry after = ruvo.geometry();
        if (before.x != after.x || before.y != after.y || before.width != 200) continue;
        int cat_pixels = 0;
        for (int y = before.y + 62; y < before.y + 202; ++y) {
            for (int x = before.x + 52; x < before.x + 192; ++x) {
                if (shot.at(x, y) != kDesktop) ++cat_pixels;
            }
        }
        cat_drawn = cat_pixels > 500;
        through = shot.at(before.x + 16, before.y + 16);
        where = std::to_string(before.x + 16) + "," + std::to_string(before.y + 16);
        outside = shot.at(5, 5);
    }
    ASSERT_TRUE(cat_drawn) << "the page never drew the cat\n" << ruvo.report();
    EXPECT_EQ(outside, kDesktop) << "the compositor does not show the wallpaper: 0x" << std::hex
                                 << outside;
    EXPECT_EQ(through, kDesktop) << "at " << where << ": 0x" << std::hex << through;

    EXPECT_EQ(ruvo.stop(), 0) << ruvo.output();
}

}  // namespace
}  // namespace ruvo
