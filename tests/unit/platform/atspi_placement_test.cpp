// Rectangles reported over the accessibility bus onto physical screen pixels, toolkit by
// toolkit, with the figures real programs reported under a virtual display.
#include "platform/atspi/atspi_placement.hpp"

#include <gtest/gtest.h>

namespace ruvo::platform {
namespace {

UiRect rect(int x, int y, int w, int h) {
    return UiRect{x, y, x + w, y + h};
}

std::string text(const UiRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

struct PlacementCase {
    const char* name;
    ReportedFrame frame;
    std::optional<ServerWindow> server;
    UiRect element;   // as reported
    UiRect expected;  // on the screen
    double scale;
};

TEST(AtspiPlacement, MapsEachToolkitsRectanglesOntoPhysicalScreenPixels) {
    const PlacementCase cases[] = {
        // GTK3 at GDK_SCALE=2: logical screen coordinates, the X window at 300,200.
        {"GTK3 at scale 2",
         {"GAIL", "3.24.38", rect(150, 100, 188, 120), rect(0, 0, 188, 120)},
         ServerWindow{rect(300, 200, 376, 240), std::nullopt},
         rect(157, 179, 85, 34),
         rect(314, 358, 170, 68),
         2.0},
        // GTK4 reports relative to its window, which has 5 pixels of resize border all round
        // and announces no margins without a window manager.
        {"GTK4, margins unannounced",
         {"GTK", "4.8.3", rect(0, 0, 355, 486), rect(0, 0, 355, 486)},
         ServerWindow{rect(170, 90, 365, 496), std::nullopt},
         rect(16, 288, 55, 40),
         rect(191, 383, 55, 40),
         1.0},
        // With a window manager, the shadow's margins are announced and may be uneven.
        {"GTK4, margins announced",
         {"GTK", "4.8.3", rect(0, 0, 355, 486), rect(0, 0, 355, 486)},
         ServerWindow{rect(100, 100, 355 + 46, 486 + 46), UiRect{23, 17, 23, 29}},
         rect(16, 288, 55, 40),
         rect(139, 405, 55, 40),
         1.0},
        {"GTK4 at scale 2",
         {"GTK", "4.8.3", rect(0, 0, 355, 486), rect(0, 0, 355, 486)},
         ServerWindow{rect(170, 90, 730, 992), std::nullopt},
         rect(16, 288, 55, 40),
         rect(212, 676, 110, 80),
         2.0},
        // Chromium and Qt report screen coordinates at scale 1.
        {"browser",
         {"Chromium", "156", rect(100, 80, 800, 600), rect(0, 0, 800, 600)},
         ServerWindow{rect(100, 80, 800, 600), std::nullopt},
         rect(108, 231, 77, 21),
         rect(108, 231, 77, 21),
         1.0},
        // A window manager's title bar and borders counted into the frame do not make a scale.
        {"frame with decorations",
         {"GAIL", "3.24.38", rect(295, 170, 510, 340), rect(0, 0, 510, 340)},
         ServerWindow{rect(300, 200, 500, 305), std::nullopt},
         rect(400, 300, 80, 30),
         rect(400, 300, 80, 30),
         1.0},
        // Any toolkit answering a screen request with window coordinates.
        {"unknown toolkit, window coordinates",
         {"Other", "1", rect(0, 0, 400, 300), rect(0, 0, 400, 300)},
         ServerWindow{rect(250, 120, 400, 300), std::nullopt},
         rect(10, 20, 30, 40),
         rect(260, 140, 30, 40),
         1.0},
        // Without the X window, reported coordinates stand.
        {"X window not found",
         {"GTK", "4.8.3", rect(0, 0, 355, 486), rect(0, 0, 355, 486)},
         std::nullopt,
         rect(16, 288, 55, 40),
         rect(16, 288, 55, 40),
         1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Placement p = place_window(c.frame, c.server);
        EXPECT_DOUBLE_EQ(p.scale, c.scale);
        EXPECT_EQ(text(p.to_screen(c.element)), text(c.expected));
    }
}

TEST(AtspiPlacement, Gtk4WindowIsItsContentPastTheMargins) {
    const Placement p = place_window({"GTK", "4.8.3", rect(0, 0, 355, 486), rect(0, 0, 355, 486)},
                                     ServerWindow{rect(170, 90, 365, 496), std::nullopt});
    ASSERT_TRUE(p.window);
    EXPECT_EQ(text(*p.window), text(rect(175, 95, 355, 486)));
    EXPECT_TRUE(p.showing_unset);
}

// Rectangles are asked for in the coordinates the toolkit answers in: GTK 4 is not asked for
// screen ones at all (it complains at every such request), so its frame comes in window
// coordinates only and still places the window.
TEST(AtspiPlacement, WindowRelativeToolkitsAreAskedForWindowCoordinates) {
    struct Case {
        const char* name;
        ReportedFrame frame;
        bool window_coordinates;
    };
    const ServerWindow server{rect(170, 90, 365, 496), std::nullopt};
    const Case cases[] = {
        {"GTK4, frame in window coordinates only",
         {"GTK", "4.8.3", std::nullopt, rect(0, 0, 355, 486)},
         true},
        {"GTK3", {"GAIL", "3.24.38", rect(170, 90, 365, 496), rect(0, 0, 365, 496)}, false},
        {"unknown toolkit answering with window coordinates",
         {"Other", "1", rect(0, 0, 365, 496), rect(0, 0, 365, 496)},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Placement p = place_window(c.frame, server);
        EXPECT_EQ(p.window_coordinates, c.window_coordinates);
        EXPECT_EQ(reports_window_coordinates(c.frame.toolkit, c.frame.version),
                  c.frame.toolkit == "GTK");
    }
    const Placement gtk4 = place_window(cases[0].frame, server);
    ASSERT_TRUE(gtk4.window);
    EXPECT_EQ(text(*gtk4.window), text(rect(175, 95, 355, 486)));
    EXPECT_EQ(text(gtk4.to_screen(rect(16, 288, 55, 40))), text(rect(191, 383, 55, 40)));
}

TEST(AtspiPlacement, ShownIsShowingOrWhereUnsetVisibleAndMeetingTheWindow) {
    Placement sets_showing;
    Placement unset;
    unset.showing_unset = true;
    unset.window = rect(100, 100, 400, 300);
    struct Case {
        const char* name;
        const Placement& placement;
        bool showing;
        bool visible;
        std::optional<UiRect> r;
        bool offscreen;
    };
    const Case cases[] = {
        {"showing", sets_showing, true, true, rect(0, 0, 10, 10), false},
        {"visible only, toolkit sets showing", sets_showing, false, true, rect(0, 0, 10, 10), true},
        {"unset: visible inside", unset, false, true, rect(150, 150, 20, 20), false},
        {"unset: visible across the edge", unset, false, true, rect(90, 90, 20, 20), false},
        {"unset: visible outside", unset, false, true, rect(600, 150, 20, 20), true},
        {"unset: visible, no area", unset, false, true, rect(150, 150, 0, 20), true},
        {"unset: visible, touching the edge only", unset, false, true, rect(500, 150, 20, 20),
         true},
        {"unset: not visible", unset, false, false, rect(150, 150, 20, 20), true},
        {"unset: no rectangle", unset, false, true, std::nullopt, true},
        {"unset: showing after all", unset, true, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judged_offscreen(c.placement, c.showing, c.visible, c.r), c.offscreen);
    }
}

}  // namespace
}  // namespace ruvo::platform
