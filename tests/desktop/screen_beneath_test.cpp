// A picture of the screen without one window, composed from what lies beneath it under a
// compositing manager: it must equal what the compositor itself shows once that window is
// gone, while the screen itself never changes. Plain X windows make the desktop: a tiled
// background, an opaque window and a half-transparent one beneath a window that is opaque,
// half-transparent and fully transparent in parts.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/x11/x11_screen_capture.hpp"

// Last: Xlib defines macros (None, Bool) that clash with names in the test framework.
// clang-format off
#include "composited_screen.hpp"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using platform::MonitorInfo;
using platform::NativeWindow;
using platform::RgbaImage;
using testing::eventually;

struct Rgb {
    int r, g, b;
};

Rgb at(const RgbaImage& img, int x, int y) {
    const auto* p = img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
    return {p[0], p[1], p[2]};
}

bool near(Rgb a, Rgb b, int tolerance = 2) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Pixels (premultiplied ARGB for 32-bit windows).
constexpr unsigned long kRed = 0xC02020, kTileA = 0x3060A0, kTileB = 0xE0D040;
constexpr unsigned long kHalfGreen = 0x80008000, kBlue = 0xFF0000FF, kHalfBlue = 0x80000080;

class Desk {
  public:
    Desk() : d(desk.display.get()) {}

    bool ready() { return desk.ready(); }

    void publish_background() { desk.publish_background(kTileA, kTileB); }

    // A mapped top-level window filled with `pixel`; 32 bits deep (with alpha) when asked.
    Window window(int x, int y, int w, int h, unsigned long pixel, bool alpha) {
        XVisualInfo vi{};
        const int depth = alpha ? 32 : 24;
        XMatchVisualInfo(d, DefaultScreen(d), depth, TrueColor, &vi);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.colormap = XCreateColormap(d, DefaultRootWindow(d), vi.visual, AllocNone);
        a.border_pixel = 0;
        a.background_pixel = pixel;
        const Window win =
            XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                          static_cast<unsigned>(h), 0, depth, InputOutput, vi.visual,
                          CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel, &a);
        XMapRaised(d, win);
        XSync(d, False);
        return win;
    }

    void fill(Window w, int x, int y, int width, int height, unsigned long pixel) {
        GC gc = XCreateGC(d, w, 0, nullptr);
        XSetForeground(d, gc, pixel);
        XFillRectangle(d, w, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFreeGC(d, gc);
        XSync(d, False);
    }

    testing::Composited desk;
    Display* d;
};

TEST(ScreenBeneath, TheComposedPictureIsWhatTheScreenShowsWithoutTheWindow) {
    Desk desk;
    ASSERT_TRUE(desk.ready()) << desk.desk.compositor.err();
    desk.publish_background();
    desk.window(100, 100, 300, 200, kRed, false);
    desk.window(300, 150, 200, 150, kHalfGreen, true);
    // The window left out: opaque blue on its left half; on its right, fully transparent
    // above and half-transparent blue below.
    const Window own = desk.window(200, 120, 300, 250, kBlue, true);
    desk.fill(own, 150, 0, 150, 125, 0);
    desk.fill(own, 150, 125, 150, 125, kHalfBlue);

    platform::X11ScreenCapture screen(desk.desk.screen.name());
    auto monitors = screen.monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    const MonitorInfo m = monitors->front();
    RgbaImage shown;
    ASSERT_TRUE(eventually([&] {
        auto shot = screen.capture(m);
        if (!shot) return false;
        shown = std::move(*shot);
        return near(at(shown, 250, 200), {0, 0, 255});
    })) << "the compositor never drew the window";

    auto composed = screen.capture_without(m, NativeWindow{own});
    ASSERT_TRUE(composed.ok()) << composed.error().full();
    // The screen itself did not change for the read.
    auto after = screen.capture(m);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->pixels, shown.pixels);

    // What the compositor shows once the window is gone.
    XUnmapWindow(desk.d, own);
    XSync(desk.d, False);
    RgbaImage gone;
    ASSERT_TRUE(eventually([&] {
        auto shot = screen.capture(m);
        if (!shot) return false;
        gone = std::move(*shot);
        return !near(at(gone, 250, 200), {0, 0, 255});
    }));
    int differ = 0;
    for (int y = 0; y < m.size.height; ++y)
        for (int x = 0; x < m.size.width; ++x) differ += !near(at(*composed, x, y), at(gone, x, y));
    EXPECT_EQ(differ, 0);
    // Beneath the opaque part: the red window, the background tile, the green glass over both.
    EXPECT_TRUE(near(at(*composed, 250, 200), {0xC0, 0x20, 0x20}));
    EXPECT_TRUE(near(at(*composed, 210, 350), {0xE0, 0xD0, 0x40}) ||
                near(at(*composed, 210, 350), {0x30, 0x60, 0xA0}));
    EXPECT_TRUE(near(at(*composed, 320, 200), {0x60, 0x90, 0x10}, 3));
}

TEST(ScreenBeneath, RefusesWhereWhatLiesBeneathCannotBeKnown) {
    Desk desk;
    ASSERT_TRUE(desk.ready()) << desk.desk.compositor.err();
    platform::X11ScreenCapture screen(desk.desk.screen.name());
    auto monitors = screen.monitors();
    ASSERT_TRUE(monitors && !monitors->empty());
    const MonitorInfo m = monitors->front();

    // Over a bare desktop with no background picture, what the compositor paints there is its
    // own affair: no guess.
    const Window own = desk.window(40, 40, 100, 100, kBlue, true);
    auto bare = screen.capture_without(m, NativeWindow{own});
    ASSERT_FALSE(bare.ok());
    EXPECT_NE(bare.error().message.find("no background"), std::string::npos)
        << bare.error().message;

    // Where it is transparent, or another window covers all of it, nothing is missing.
    desk.fill(own, 0, 0, 100, 100, 0);
    EXPECT_TRUE(screen.capture_without(m, NativeWindow{own}).ok());
    desk.fill(own, 0, 0, 100, 100, kBlue);
    const Window under = desk.window(20, 20, 200, 200, kRed, false);
    XRaiseWindow(desk.d, own);
    XSync(desk.d, False);
    auto covered = screen.capture_without(m, NativeWindow{own});
    ASSERT_TRUE(covered.ok()) << covered.error().full();
    EXPECT_TRUE(near(at(*covered, 90, 90), {0xC0, 0x20, 0x20}));
    XDestroyWindow(desk.d, under);

    // Without a compositing manager nothing keeps the windows' contents.
    desk.desk.compositor.stop(SIGTERM, 5s);
    ASSERT_TRUE(eventually([&] {
        return XGetSelectionOwner(desk.d, XInternAtom(desk.d, "_NET_WM_CM_S0", False)) == 0;
    }));
    auto plain = screen.capture_without(m, NativeWindow{own});
    ASSERT_FALSE(plain.ok());
    EXPECT_NE(plain.error().message.find("no compositing manager"), std::string::npos);
}

}  // namespace
}  // namespace ruvo
