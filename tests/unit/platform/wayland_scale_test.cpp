// Desktop points against a Wayland layout at output scales 1, 2 and 1.5: the monitors' places,
// where absolute pointer motion lands, and points on a shared stream.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/wayland/output_scale.hpp"

namespace ruvo::platform {
namespace {

// Checks the conversions between desktop points, counted in the first output's pixels, and the
// compositor's logical units. Layouts built here go through monitors_of for the reported monitors
// and through layout_motion for pointer motion, which landing() turns back into a logical
// position, so a result can be judged without a compositor. stream_point and stream_motion take
// plain sizes instead of a layout. The shared layouts are constants, so the tests do not depend on
// the order they run in.
WaylandOutput output(double x, double y, double w, double h, int pw, int ph) {
    WaylandOutput o;
    o.x = x;
    o.y = y;
    o.width = w;
    o.height = h;
    o.pixel_width = pw;
    o.pixel_height = ph;
    return o;
}

// No scale is stored in these layouts: it follows from pixel size over logical size, 1280 / 1280 =
// 1 here, 1280 / 640 = 2 for kDouble and 1920 / 1280 = 1.5 for kFraction.
const std::vector<WaylandOutput> kPlain = {output(0, 0, 1280, 800, 1280, 800)};
const std::vector<WaylandOutput> kDouble = {output(0, 0, 640, 400, 1280, 800)};
const std::vector<WaylandOutput> kFraction = {output(0, 0, 1280, 800, 1920, 1200)};
// A scale-2 laptop screen with a scale-1 monitor on its right, then one above it.
const std::vector<WaylandOutput> kMixed = {output(0, 0, 640, 400, 1280, 800),
                                           output(640, 0, 1920, 1080, 1920, 1080),
                                           output(640, -600, 800, 600, 800, 600)};

// Positions are multiplied by the first output's scale, while each size stays in the monitor's own
// pixels. In the mixed layout the third output's logical place (640, -600) becomes (1280, -1200)
// because the first output has scale 2, yet its size stays 800 x 600 and its own scale 1.
TEST(WaylandScale, MonitorsArePlacedInTheFirstOutputsPixels) {
    struct Case {
        const char* name;
        std::vector<WaylandOutput> layout;
        std::vector<MonitorInfo> expected;
    } cases[] = {
        {"scale 1", kPlain, {{"", {0, 0}, {1280, 800}, 1.0}}},
        {"scale 2", kDouble, {{"", {0, 0}, {1280, 800}, 2.0}}},
        {"scale 1.5", kFraction, {{"", {0, 0}, {1920, 1200}, 1.5}}},
        {"mixed",
         kMixed,
         {{"", {0, 0}, {1280, 800}, 2.0},
          {"", {1280, 0}, {1920, 1080}, 1.0},
          {"", {1280, -1200}, {800, 600}, 1.0}}},
        // No logical size known: the pixels are taken as logical units.
        {"unknown", {output(100, 0, 0, 0, 800, 600)}, {{"", {100, 0}, {800, 600}, 1.0}}},
    };
    for (const auto& c : cases) {
        const auto got = monitors_of(c.layout);
        // A fatal check, since the loop below indexes c.expected by the size of got.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].position.x, c.expected[i].position.x) << c.name << " #" << i;
            EXPECT_EQ(got[i].position.y, c.expected[i].position.y) << c.name << " #" << i;
            EXPECT_EQ(got[i].size.width, c.expected[i].size.width) << c.name << " #" << i;
            EXPECT_EQ(got[i].size.height, c.expected[i].size.height) << c.name << " #" << i;
            EXPECT_DOUBLE_EQ(got[i].scale_factor, c.expected[i].scale_factor)
                << c.name << " #" << i;
        }
    }
}

// Where the compositor puts the pointer for a motion: the fraction of the layout's box.
struct Landed {
    double x, y;
};
// Takes the bounding box of the outputs and places the motion at its share of that box. For kMixed
// the box runs from 0 to 2560 across and from -600 to 1080 down, so a motion with x at a quarter
// of x_extent lands at logical x 640. The layout must hold at least one output, and both extents
// must be non-zero.
Landed landing(const std::vector<WaylandOutput>& layout, const LayoutMotion& m) {
    double left = layout[0].x, top = layout[0].y, right = left, bottom = top;
    for (const auto& o : layout) {
        left = std::min(left, o.x);
        top = std::min(top, o.y);
        right = std::max(right, o.x + o.width);
        bottom = std::max(bottom, o.y + o.height);
    }
    return {left + (right - left) * m.x / m.x_extent, top + (bottom - top) * m.y / m.y_extent};
}

// At scale 1.5 a pixel can straddle two logical units, so where inside the pixel the motion aims
// matters. Pixel 961 starts at 961 / 1.5 = 640.67, in unit 640, but its middle is 961.5 / 1.5 =
// 641, and the table expects 641.
TEST(WaylandScale, AbsoluteMotionLandsOnThePixelAskedFor) {
    struct Case {
        const char* name;
        std::vector<WaylandOutput> layout;
        double x, y;               // desktop point
        int logical_x, logical_y;  // the logical unit it lies in
    } cases[] = {
        {"scale 1, middle", kPlain, 640, 400, 640, 400},
        {"scale 1, last pixel", kPlain, 1279, 799, 1279, 799},
        {"scale 2, middle", kDouble, 640, 400, 320, 200},
        {"scale 2, odd pixel", kDouble, 17, 781, 8, 390},
        {"scale 1.5", kFraction, 960, 600, 640, 400},
        {"scale 1.5, a pixel across two units", kFraction, 961, 601, 641, 401},
        {"scale 1.5, last pixel", kFraction, 1919, 1199, 1279, 799},
        {"mixed, on the second output", kMixed, 1380, 50, 690, 25},
        {"mixed, on the one above", kMixed, 1400, -1000, 700, -500},
    };
    for (const auto& c : cases) {
        const auto m = layout_motion(c.layout, c.x, c.y);
        ASSERT_TRUE(m) << c.name;
        const Landed at = landing(c.layout, *m);
        // floor and not a bare cast, because a cast rounds towards zero: above the first output, a
        // landing at -499.75 belongs to unit -500 but would be cut to -499.
        EXPECT_EQ(static_cast<int>(std::floor(at.x)), c.logical_x) << c.name;
        EXPECT_EQ(static_cast<int>(std::floor(at.y)), c.logical_y) << c.name;
        // And back in the first output's pixels, the pixel asked for.
        const double s = c.layout[0].scale();
        EXPECT_EQ(static_cast<int>(std::floor(at.x * s)), static_cast<int>(c.x)) << c.name;
        EXPECT_EQ(static_cast<int>(std::floor(at.y * s)), static_cast<int>(c.y)) << c.name;
    }
}

// An output's right and bottom edges lie outside it. At scale 2, x = 1280 is logical 640, exactly
// the width, and at scale 1.5, y = 1200 is logical 800, exactly the height. The gap point (3280,
// -100) is logical (1640, -50): the upper monitor ends at 1440 and the one below starts at y = 0.
TEST(WaylandScale, PointsOnNoOutputAreRefused) {
    struct Case {
        const char* name;
        std::vector<WaylandOutput> layout;
        double x, y;
    } cases[] = {
        {"left of the screen", kPlain, -1, 10},
        {"scale 2, one past the last pixel", kDouble, 1280, 400},
        {"scale 1.5, below", kFraction, 10, 1200},
        // Inside the layout's box, but in the gap above the scale-1 monitor.
        {"mixed, in the gap", kMixed, 1280 + 2 * 1000, -100},
        {"no outputs", {}, 0, 0},
    };
    for (const auto& c : cases) EXPECT_FALSE(layout_motion(c.layout, c.x, c.y)) << c.name;
}

// The point is scaled by logical size over picture size: 960 * 1280 / 1920 = 640. With either size
// still zero there is no ratio to use, and the point comes back unchanged.
TEST(WaylandScale, StreamPointsAreInTheStreamsLogicalUnits) {
    struct Case {
        const char* name;
        PhysicalSize logical, pixels;
        double x, y, sx, sy;
    } cases[] = {
        {"scale 1", {1280, 800}, {1280, 800}, 640, 400, 640, 400},
        {"scale 2", {640, 400}, {1280, 800}, 640, 400, 320, 200},
        {"scale 1.5", {1280, 800}, {1920, 1200}, 960, 600, 640, 400},
        {"no logical size given", {0, 0}, {1280, 800}, 640, 400, 640, 400},
        {"no picture yet", {640, 400}, {0, 0}, 100, 50, 100, 50},
    };
    for (const auto& c : cases) {
        const auto p = stream_point(c.logical, c.pixels, c.x, c.y);
        EXPECT_DOUBLE_EQ(p.x, c.sx) << c.name;
        EXPECT_DOUBLE_EQ(p.y, c.sy) << c.name;
    }
}

// With in_pixels set the point is passed on unscaled, but it still has to lie inside the logical
// size: (639, 1216) is within the 2560 x 1600 picture and is refused because 1216 exceeds 800.
// Without it the point is scaled first, so 1279 becomes 639.5 and is accepted, while 1280 becomes
// 640, the width itself, and is refused.
TEST(WaylandScale, StreamMotionIsRefusedWhereThePortalWouldRefuseIt) {
    struct Case {
        const char* name;
        PhysicalSize logical, pixels;
        bool in_pixels;
        double x, y;
        std::optional<StreamPoint> expected;
    } cases[] = {
        {"logical, scale 2", {640, 400}, {1280, 800}, false, 1279, 799, StreamPoint{639.5, 399.5}},
        {"pixels, scale 1", {1280, 800}, {1280, 800}, true, 640, 400, StreamPoint{640, 400}},
        {"pixels, scale 2, inside the logical size",
         {1280, 800},
         {2560, 1600},
         true,
         640,
         451,
         StreamPoint{640, 451}},
        {"pixels, scale 2, beyond it", {1280, 800}, {2560, 1600}, true, 639, 1216, std::nullopt},
        {"logical, beyond the picture", {640, 400}, {1280, 800}, false, 1280, 10, std::nullopt},
        {"left of the picture", {640, 400}, {1280, 800}, false, -1, 10, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = stream_motion(c.logical, c.pixels, c.in_pixels, c.x, c.y);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        // Both sides are known to be empty here, so there are no coordinates to compare.
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->x, c.expected->x) << c.name;
        EXPECT_DOUBLE_EQ(got->y, c.expected->y) << c.name;
    }
}

}  // namespace
}  // namespace ruvo::platform
