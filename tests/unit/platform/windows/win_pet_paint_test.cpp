// The Windows pet window's drawing, without a window: where its parts lie in physical pixels
// at a monitor's scale, premultiplied blending, the embedded sprite sheets, the frames scaled
// and mirrored, text coverage turned into alpha, and a whole scene painted.

#include "platform/windows/win_pet_paint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/pet_scene.hpp"
#include "platform/window_shell.hpp"
#include "platform/windows/win_pet_geometry.hpp"

namespace ruvo::platform::win {
namespace {

std::uint8_t channel(Pixel p, int shift) {
    return static_cast<std::uint8_t>((p >> shift) & 0xff);
}

TEST(WinPetGeometry, LogicalAndPhysicalPixelsAtEachScale) {
    struct Case {
        double scale;
        double logical;
        int physical;
        PhysicalSize window;  // the 200 x 210 pet window
        int factor;           // the sprite's whole factor
        PixelRect box;        // the cat's box in the window
    };
    const Case cases[] = {
        {1.0, 100, 100, {200, 210}, 2, {52, 46, 140, 140}},
        {1.25, 100, 125, {250, 263}, 2, {65, 58, 175, 175}},
        {1.5, 100, 150, {300, 315}, 3, {78, 69, 210, 210}},
        {1.5, 33.3, 50, {300, 315}, 3, {78, 69, 210, 210}},
        {2.0, -40, -80, {400, 420}, 4, {104, 92, 280, 280}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(to_physical(c.logical, c.scale), c.physical);
        EXPECT_NEAR(to_logical(c.physical, c.scale), c.logical, 0.5 / c.scale);
        const PhysicalSize w = physical_size(kPetWindowWidth, kPetWindowHeight, c.scale);
        EXPECT_EQ(w.width, c.window.width);
        EXPECT_EQ(w.height, c.window.height);
        EXPECT_EQ(sprite_factor(c.scale), c.factor);
        const PixelRect box = pet_box_pixels(w, c.scale);
        EXPECT_EQ(box, c.box);
        // The frame stands on the box's bottom, centred on it (wider than the box).
        const PixelRect sprite = sprite_pixels(box, 80, c.scale);
        EXPECT_EQ(sprite.bottom(), box.bottom());
        EXPECT_EQ(sprite.width, 80 * c.factor);
        EXPECT_LE(std::abs((sprite.x + sprite.width / 2) - (box.x + box.width / 2)), 1);
        EXPECT_GE(sprite.x, 0);
    }
}

TEST(WinPetGeometry, ChatGoesAboveTheCatInsideTheWorkArea) {
    const PixelRect area{0, 0, 1920, 1040};
    struct Case {
        const char* what;
        PixelRect pet;
        PhysicalSize chat;
        PixelRect placed;
    };
    const Case cases[] = {
        {"above, right edges together", {1500, 800, 300, 315}, {930, 600}, {870, 200, 930, 600}},
        {"held in on the left", {10, 800, 300, 315}, {930, 600}, {0, 200, 930, 600}},
        {"no room above: at the top", {1500, 300, 300, 315}, {930, 600}, {870, 0, 930, 600}},
        {"larger than the area: cut to it",
         {1500, 800, 300, 315},
         {2500, 1500},
         {0, 0, 1920, 1040}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(chat_placement(c.pet, c.chat, area), c.placed);
    }
    // A second monitor to the left, its work area below a top taskbar.
    EXPECT_EQ(chat_placement({-400, 700, 200, 210}, {620, 540}, {-1280, 40, 1280, 984}),
              (PixelRect{-820, 160, 620, 540}));
}

TEST(WinPetPaint, PremultipliesAndBlendsOver) {
    EXPECT_EQ(premultiply(255, 128, 0, 255), 0xffff8000u);
    EXPECT_EQ(premultiply(255, 128, 0, 128), 0x80804000u);
    EXPECT_EQ(premultiply(10, 20, 30, 0), 0u);
    const Pixel blue = premultiply(0, 0, 255, 255);
    const Pixel half_red = premultiply(255, 0, 0, 128);
    // Half red over opaque blue: opaque, half of each.
    EXPECT_EQ(over(blue, half_red), 0xff80007fu);
    // Over nothing it stays as it is; nothing over anything changes nothing.
    EXPECT_EQ(over(0, half_red), half_red);
    EXPECT_EQ(over(blue, 0), blue);
    // Colour never exceeds alpha in a premultiplied pixel.
    const Pixel both = over(half_red, premultiply(0, 255, 0, 100));
    EXPECT_LE(channel(both, 16), channel(both, 24));
    EXPECT_LE(channel(both, 8), channel(both, 24));
}

TEST(WinPetPaint, EmbeddedSheetsDecodeWithTheirPixels) {
    const auto& sheets = embedded_sheets();
    for (int i = 0; i < kPetSheetCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sheets[i].height, kPetFrameHeight);
        EXPECT_GT(sheets[i].width, 0);
        EXPECT_EQ(sheets[i].width % 80, 0);
    }
    const SpriteSheet& idle = sheets[static_cast<int>(PetSheet::Idle)];
    EXPECT_EQ(idle.width, 8 * 80);
    // Read from the file with an image tool: the fur at (40, 40), the chest at (30, 45), and
    // the empty corner.
    EXPECT_EQ(idle.px[40 * idle.width + 40], 0xfff29b38u);
    EXPECT_EQ(idle.px[45 * idle.width + 30], 0xfffff7ecu);
    EXPECT_EQ(idle.px[0], 0u);

    const unsigned char not_png[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0};
    EXPECT_FALSE(decode_sheet(not_png, sizeof not_png));
}

TEST(WinPetPaint, FramesAreWholeBlocksAndMirrored) {
    const SpriteSheet& idle = embedded_sheets()[static_cast<int>(PetSheet::Idle)];
    const int k = 3;
    Canvas straight(80 * k, 64 * k), mirrored(80 * k, 64 * k);
    draw_frame(straight, idle, 0, 80, 0, 0, k, false);
    draw_frame(mirrored, idle, 0, 80, 0, 0, k, true);
    int opaque = 0;
    for (int sy = 0; sy < 64; ++sy) {
        for (int sx = 0; sx < 80; ++sx) {
            const Pixel want = idle.px[sy * idle.width + sx];
            opaque += want != 0;
            for (int j = 0; j < k; ++j) {
                for (int i = 0; i < k; ++i) {
                    ASSERT_EQ(straight.at(sx * k + i, sy * k + j), want) << sx << "," << sy;
                    ASSERT_EQ(mirrored.at((79 - sx) * k + i, sy * k + j), want) << sx << "," << sy;
                }
            }
        }
    }
    EXPECT_GT(opaque, 500);
    // A frame out of the sheet draws nothing; one half off the canvas is cut, not wrapped.
    Canvas none(80, 64);
    draw_frame(none, idle, 8, 80, 0, 0, 1, false);
    EXPECT_TRUE(std::all_of(none.px.begin(), none.px.end(), [](Pixel p) { return p == 0; }));
    Canvas cut(40, 64);
    draw_frame(cut, idle, 0, 80, -40, 0, 1, false);
    EXPECT_EQ(cut.at(0, 40), idle.px[40 * idle.width + 40]);
}

TEST(WinPetPaint, TextCoverageBecomesAlpha) {
    const TextMask mask = render_text("Hello, cat", {22, 400, 0, TextLayout::OneLineCut});
    ASSERT_GT(mask.width, 40);
    ASSERT_GT(mask.height, 15);
    const auto full = std::count(mask.coverage.begin(), mask.coverage.end(), 255);
    const auto partial = std::count_if(mask.coverage.begin(), mask.coverage.end(),
                                       [](std::uint8_t c) { return c > 0 && c < 255; });
    EXPECT_GT(full, 20);
    EXPECT_GT(partial, 20) << "the glyphs' edges are not antialiased";

    Canvas c(mask.width + 4, mask.height + 4);
    draw_mask(c, mask, 2, 2, Rgb{0x1d, 0x23, 0x2c}, 0.5);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const bool inside = x >= 2 && y >= 2 && x < mask.width + 2 && y < mask.height + 2;
            const int cover = inside ? mask.coverage[(y - 2) * mask.width + (x - 2)] : 0;
            const Pixel p = c.at(x, y);
            ASSERT_NEAR(channel(p, 24), cover * 0.5, 1.0) << x << "," << y;
            ASSERT_LE(channel(p, 16), channel(p, 24));
            ASSERT_LE(channel(p, 0), channel(p, 24));
        }
    }

    // Long text wraps within its width, or is cut to it on one line.
    const std::string long_text = "I could nap for a while if nobody minds the keyboard";
    const TextMask wrapped = render_text(long_text, {12, 600, 120, TextLayout::WrapCentred});
    const TextMask one_line = render_text(long_text, {12, 600, 120, TextLayout::OneLineCut});
    EXPECT_LE(wrapped.width, 120);
    EXPECT_LE(one_line.width, 120);
    EXPECT_GE(wrapped.height, 2 * one_line.height);
    EXPECT_EQ(render_text("", {12, 400, 0, TextLayout::OneLineCut}).width, 0);
}

TEST(WinPetPaint, SceneDrawsTheCatAndLeavesTheRestClear) {
    PetScene scene(0, [] { return 0.99; });
    scene.set_state("idle", 0);
    scene.set_facing("left");
    ScenePainter painter(embedded_sheets());
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        const PhysicalSize size = physical_size(kPetWindowWidth, kPetWindowHeight, scale);
        Canvas c(size.width, size.height);
        painter.paint(c, scene, 0, scale, false);
        const PixelRect sprite = sprite_pixels(pet_box_pixels(size, scale), 80, scale);
        const int k = sprite_factor(scale);
        // The idle frame's fur pixel lands on its block, untouched by the shadow.
        EXPECT_EQ(c.at(sprite.x + 40 * k + 1, sprite.y + 40 * k + 1), 0xfff29b38u);
        // The top left corner is empty: clicks and pixels pass there.
        EXPECT_EQ(c.at(2, 2), 0u);
        // The ground shadow: translucent and dark where the feet leave its row empty.
        const int row =
            to_physical(pet_box(kPetWindowWidth, kPetWindowHeight).bottom() - 10.5, scale);
        int shadow = 0;
        for (int x = sprite.x; x < sprite.right() && x < c.width; ++x) {
            const Pixel p = c.at(x, row);
            if (alpha_of(p) == 0 || alpha_of(p) == 255) continue;
            ++shadow;
            EXPECT_LT(alpha_of(p), 90);
            EXPECT_LE(channel(p, 0), alpha_of(p) / 2 + 1);  // dark blue-grey, premultiplied
        }
        EXPECT_GT(shadow, 10 * scale);
    }
    // A caption makes pixels under the box, faded in over its time.
    scene.set_action_text("Reading the screen", 0);
    Canvas c(200, 210);
    painter.paint(c, scene, kCaptionFadeMs, 1.0, false);
    const PixelRect box = pet_box_pixels({200, 210}, 1.0);
    int drawn = 0;
    for (int y = box.bottom() + 2; y < 210; ++y)
        for (int x = box.x; x < box.right(); ++x) drawn += alpha_of(c.at(x, y)) > 0;
    EXPECT_GT(drawn, 200);
}

}  // namespace
}  // namespace ruvo::platform::win
