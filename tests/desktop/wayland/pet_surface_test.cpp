// The real program's pet on real Wayland compositors run headless: a layer surface placed by
// the motion engine on sway and kwin, the cut-down XWayland window on mutter and weston, and
// clicks beside the cat reaching the window below it on sway and mutter; on weston, which
// places the pet window itself, what RUVO says of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "compositor.hpp"

namespace ruvo::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kFloor = Compositor::kHeight - 10;  // the motion engine's floor line
constexpr int kCanvasWidth = 200;                 // the pet window's size with the chat closed
constexpr int kCanvasHeight = 210;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return pred();
}

struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool empty() const { return x1 < x0; }
    int cx() const { return (x0 + x1) / 2; }
    int cy() const { return (y0 + y1) / 2; }
};

// The cat's pixels on a binary PPM screenshot: its orange fur, which nothing else on these
// screens has (the window below is light grey, the compositors' decorations blue or grey).
Box cat_on(const std::string& ppm) {
    Box b;
    int w = 0, h = 0, max = 0;
    std::size_t at = 0;
    auto token = [&]() {
        while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
        std::size_t start = at;
        while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
        return ppm.substr(start, at - start);
    };
    if (token() != "P6") return b;
    w = std::stoi(token());
    h = std::stoi(token());
    max = std::stoi(token());
    ++at;
    if (max != 255 || ppm.size() < at + static_cast<std::size_t>(w) * h * 3) return b;
    bool any = false;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(ppm.data() + at +
                                                                   (std::size_t(y) * w + x) * 3);
            if (!(p[0] > p[1] + 40 && p[0] > p[2] + 80)) continue;
            if (!any) b = {x, y, x, y};
            any = true;
            b.x0 = std::min(b.x0, x);
            b.x1 = std::max(b.x1, x);
            b.y0 = std::min(b.y0, y);
            b.y1 = std::max(b.y1, y);
        }
    }
    return b;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The real program in desktop mode on `c`, with a home and data folder of its own.
ChildProcess& start_ruvo(Compositor& c) {
    const auto home = c.make_dir("ruvo-home");
    auto env = isolated_env(home);
    env["RUVO_LOG"] = "info";
    for (const char* d : {"data", "config"}) c.make_dir("ruvo-home/" + std::string(d));
    return c.start_client(RUVO_BINARY, {}, env);
}

// A maximised GTK window under the pet that records the presses it gets.
ChildProcess& start_recorder(Compositor& c) {
    auto& r = c.start_client("/usr/bin/python3", {CLICK_RECORDER}, {{"GDK_BACKEND", "wayland"}});
    EXPECT_TRUE(r.wait_for_stdout("ready", 30s)) << r.err();
    return r;
}

int presses(ChildProcess& recorder) {
    (void)recorder.wait(60ms);
    return count_of(recorder.out(), "press ");
}

#define START_OR_SKIP(c)                                  \
    if (!(c).failure().empty()) {                         \
        if ((c).skipped()) GTEST_SKIP() << (c).failure(); \
        FAIL() << (c).failure();                          \
    }

// ---------------------------------------------------------------- sway: layer surface

Box sway_cat(Compositor& c) {
    return cat_on(c.run("grim -t ppm -"));
}

void sway_click(Compositor& c, int x, int y) {
    c.run(std::string(WAYLAND_CLICK) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
          std::to_string(Compositor::kWidth) + " " + std::to_string(Compositor::kHeight));
}

TEST(WaylandPet, OnSwayALayerSurfaceWalksOnTheFloorAndOnlyTheCatTakesClicks) {
    // A sway desktop as its session has it: its portal (wlr) offers no global shortcuts.
    Compositor sway(CompositorKind::Sway, {"--portals"});
    START_OR_SKIP(sway);
    auto& below = start_recorder(sway);
    auto& ruvo = start_ruvo(sway);
    ASSERT_TRUE(ruvo.wait_for_stdout("window=\"pet window (layer-shell)\"", 30s)) << ruvo.out();
    // The session's description: the pet's way, and no global shortcut on a desktop without the
    // portal's (the second start brings the pet back).
    EXPECT_NE(ruvo.out().find("pet=layer-shell"), std::string::npos) << ruvo.out();
    EXPECT_NE(ruvo.out().find("shortcut=\"second start\""), std::string::npos) << ruvo.out();
    EXPECT_TRUE(ruvo.wait_for_stdout("gives programs no global shortcuts", 10s)) << ruvo.out();

    // Standing on the floor: the cat's feet at the bottom of its box, 24 px above the window's
    // bottom edge, which the motion engine keeps on the floor line (but while it jumps).
    Box first;
    ASSERT_TRUE(eventually(
        [&] {
            first = sway_cat(sway);
            return !first.empty() && first.y1 >= kFloor - 24 - 6 && first.y1 <= kFloor - 24;
        },
        30s))
        << "cat at " << first.x0 << "," << first.y0 << " - " << first.x1 << "," << first.y1;
    EXPECT_GE(first.x0, 0);
    EXPECT_LE(first.x1, Compositor::kWidth - 6);
    // And it walks.
    Box later;
    EXPECT_TRUE(eventually(
        [&] {
            later = sway_cat(sway);
            return !later.empty() && std::abs(later.cx() - first.cx()) > 20;
        },
        20s))
        << "the cat stayed at x " << first.cx();

    // A click above the cat, inside the surface (which reaches 210 px above the floor) but
    // outside the cat's box, reaches the window below. A jump may lift the cat into the
    // point; the next try finds it on the floor again.
    bool passed = false;
    for (int attempt = 0; attempt < 4 && !passed; ++attempt) {
        const Box cat = sway_cat(sway);
        if (cat.empty() || cat.y1 < kFloor - 24 - 6) continue;
        const int y = kFloor - kCanvasHeight + 20;
        ASSERT_LT(y, cat.y0 - 20);
        const int before = presses(below);
        sway_click(sway, cat.cx(), y);
        passed = eventually([&] { return presses(below) > before; }, 2s);
    }
    EXPECT_TRUE(passed) << "no press reached the window below: " << below.out();

    // A click on the cat is the pet's: the chat opens and the window below gets nothing.
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        const Box cat = sway_cat(sway);
        if (cat.empty()) continue;
        const int before = presses(below);
        sway_click(sway, cat.cx(), cat.cy());
        opened = ruvo.wait_for_stdout("chat page created", 3s);
        if (opened) {
            EXPECT_EQ(presses(below), before) << "the click on the cat fell through";
        }
    }
    EXPECT_TRUE(opened) << ruvo.out();
}

// ---------------------------------------------------------------- kwin: layer surface

struct Placed {
    int x = 0, y = 0, width = 0, height = 0;
};

// The pet's surface as kwin itself has placed it, read by a script of kwin's own.
std::optional<Placed> kwin_pet(Compositor& c) {
    static int serial = 0;
    const std::string name = "ruvolist" + std::to_string(++serial);
    const auto script = c.dir() / (name + ".js");
    write_text(script,
               "var ws = workspace.clientList();\n"
               "for (var i = 0; i < ws.length; i++) {\n"
               "  var g = ws[i].frameGeometry;\n"
               "  print('" +
                   name +
                   " ' + ws[i].resourceClass + ' ' + g.x + ' ' + g.y + ' ' +\n"
                   "        g.width + ' ' + g.height);\n"
                   "}\n");
    c.run(
        "gdbus call --session --dest org.kde.KWin --object-path /Scripting --method "
        "org.kde.kwin.Scripting.loadScript " +
        script.string() + " " + name +
        " && gdbus call --session --dest org.kde.KWin --object-path /Scripting --method "
        "org.kde.kwin.Scripting.start");
    std::optional<Placed> found;
    eventually(
        [&] {
            std::smatch m;
            const std::string log = c.log();
            if (!std::regex_search(log, m,
                                   std::regex(name + R"( ruvo (-?\d+) (-?\d+) (\d+) (\d+))")))
                return false;
            found = Placed{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
            return true;
        },
        5s);
    return found;
}

TEST(WaylandPet, OnKwinTheLayerSurfaceIsWhereTheMotionEnginePutsItAndWalks) {
    Compositor kwin(CompositorKind::Kwin);
    START_OR_SKIP(kwin);
    auto& ruvo = start_ruvo(kwin);
    ASSERT_TRUE(ruvo.wait_for_stdout("window=\"pet window (layer-shell)\"", 30s)) << ruvo.out();

    // The window's bottom edge on the floor line, inside the screen 6 px from its edges.
    std::optional<Placed> first;
    ASSERT_TRUE(eventually(
        [&] {
            first = kwin_pet(kwin);
            return first && first->y + first->height == kFloor;
        },
        30s))
        << kwin.log();
    EXPECT_EQ(first->width, kCanvasWidth);
    EXPECT_EQ(first->height, kCanvasHeight);
    EXPECT_GE(first->x, 6);
    EXPECT_LE(first->x + first->width, Compositor::kWidth - 6);
    std::optional<Placed> later;
    EXPECT_TRUE(eventually(
        [&] {
            later = kwin_pet(kwin);
            return later && std::abs(later->x - first->x) > 20;
        },
        20s))
        << "the pet stayed at x " << first->x;
}

// ---------------------------------------------------------------- mutter: XWayland window

struct XGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool found = false;
};

XGeometry mutter_pet(Compositor& c) {
    const std::string info = c.run(
        "id=$(xdotool search --onlyvisible --name '^RUVO$' | head -1); "
        "[ -n \"$id\" ] && xwininfo -id $id");
    XGeometry g;
    std::smatch m;
    auto field = [&](const char* label, int& out) {
        if (std::regex_search(info, m, std::regex(std::string(label) + R"(:\s+(-?\d+))"))) {
            out = std::stoi(m[1]);
            return true;
        }
        return false;
    };
    g.found = field("Absolute upper-left X", g.x) && field("Absolute upper-left Y", g.y) &&
              field("Width", g.width) && field("Height", g.height);
    return g;
}

void mutter_click(Compositor& c, int x, int y) {
    c.run("python3 " + std::string(MUTTER_CLICK) + " " + std::to_string(x) + " " +
          std::to_string(y));
}

TEST(WaylandPet, OnMutterTheXWaylandWindowIsCutDownSoClicksBesideTheCatReachTheWindowBelow) {
    Compositor mutter(CompositorKind::Mutter);
    START_OR_SKIP(mutter);
    auto& below = start_recorder(mutter);
    auto& ruvo = start_ruvo(mutter);
    ASSERT_TRUE(ruvo.wait_for_stdout("window=\"pet window (XWayland)\"", 30s)) << ruvo.out();
    EXPECT_NE(ruvo.out().find("pet=\"xwayland window\""), std::string::npos) << ruvo.out();

    // No larger than the cat (and its caption strip), standing on the floor line.
    XGeometry first;
    ASSERT_TRUE(eventually(
        [&] {
            first = mutter_pet(mutter);
            return first.found && first.y + first.height == kFloor;
        },
        30s))
        << first.x << "," << first.y << " " << first.width << "x" << first.height;
    EXPECT_LT(first.width, kCanvasWidth);
    EXPECT_LT(first.height, kCanvasHeight);
    XGeometry later;
    EXPECT_TRUE(eventually(
        [&] {
            later = mutter_pet(mutter);
            return later.found && std::abs(later.x - first.x) > 20;
        },
        20s))
        << "the pet stayed at x " << first.x;

    // The window's top left corner of old (the canvas's, 200 x 210 above the floor), which the
    // cut-down window leaves free: the click there is the window's below.
    bool passed = false;
    for (int attempt = 0; attempt < 4 && !passed; ++attempt) {
        const XGeometry g = mutter_pet(mutter);
        if (!g.found || g.y + g.height != kFloor) continue;
        const int x = g.x + g.width - kCanvasWidth + 8;
        const int y = kFloor - kCanvasHeight + 8;
        if (x > g.x - 20 || y > g.y - 20) continue;  // a bubble or a jump covers it now
        const int before = presses(below);
        mutter_click(mutter, x, y);
        passed = eventually([&] { return presses(below) > before; }, 2s);
    }
    EXPECT_TRUE(passed) << "no press reached the window below: " << below.out();

    // A click on the cat opens the chat: the window takes the panel's width.
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt) {
        const XGeometry g = mutter_pet(mutter);
        if (!g.found) continue;
        const int before = presses(below);
        mutter_click(mutter, g.x + g.width - 78, g.y + g.height - 50);
        opened = eventually([&] { return mutter_pet(mutter).width == 620; }, 3s);
        if (opened) {
            EXPECT_EQ(presses(below), before) << "the click on the cat fell through";
        }
    }
    EXPECT_TRUE(opened) << ruvo.out();
}

// ---------------------------------------------------------------- weston: XWayland window

// What weston's output shows, read from the X server it is nested in.
std::string weston_screen(Compositor& c) {
    return c.run("DISPLAY=\"$RUVO_TEST_SEAT_DISPLAY\" /usr/bin/python3 " +
                 std::string(SEAT_PICTURE));
}

// weston has no layer-shell: the pet is the XWayland window cut down to the cat, which
// weston's X window manager frames, places itself and keeps there, as RUVO says; the desktop
// has no global shortcuts, so starting RUVO again is what brings the pet back.
TEST(WaylandPet, OnWestonTheXWaylandWindowStaysWhereWestonPutsItAndSaysSo) {
    // A weston desktop as its session has it: the GTK portal only, no global shortcuts.
    Compositor weston(CompositorKind::Weston, {"--portals"});
    START_OR_SKIP(weston);
    auto& ruvo = start_ruvo(weston);
    ASSERT_TRUE(ruvo.wait_for_stdout("window=\"pet window (XWayland)\"", 30s)) << ruvo.out();
    EXPECT_NE(ruvo.out().find("pet=\"xwayland window\""), std::string::npos) << ruvo.out();
    EXPECT_NE(ruvo.out().find("shortcut=\"second start\""), std::string::npos) << ruvo.out();
    EXPECT_TRUE(ruvo.wait_for_stdout("weston places the pet window itself", 10s)) << ruvo.out();

    XGeometry first;
    ASSERT_TRUE(eventually(
        [&] {
            first = mutter_pet(weston);
            return first.found;
        },
        30s));
    EXPECT_LT(first.width, kCanvasWidth);
    EXPECT_LT(first.height, kCanvasHeight);
    // It stays put while the motion engine would walk it.
    std::this_thread::sleep_for(8s);
    const XGeometry later = mutter_pet(weston);
    EXPECT_EQ(later.x, first.x);
    EXPECT_EQ(later.y, first.y);

    // The cat is on the screen, inside the window weston placed.
    const Box cat = cat_on(weston_screen(weston));
    ASSERT_FALSE(cat.empty()) << "the cat is not on the screen";
    EXPECT_GE(cat.x0, first.x);
    EXPECT_LE(cat.x1, first.x + first.width);
    EXPECT_GE(cat.y0, first.y);
    EXPECT_LE(cat.y1, first.y + first.height);
}

}  // namespace
}  // namespace ruvo::testing
