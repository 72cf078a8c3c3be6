/*
 * Checks the path from a captured screen to what the tools return: the picture is scaled down,
 * encoded as JPEG for the vision models, or saved as PNG. The resizing tests compare the result
 * with values worked out by hand, with a slow double-precision filter written here, and with the
 * portable version of the same code. The encoder tests use a fake that returns chosen sizes, so
 * that each step down can be forced. The fixture at the end registers the real tools over a fake
 * screen and a recorded vision callback, whose state the tests change between calls.
 */
#include "tools/desktop/screen_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "fake_desktop.hpp"
#include "test_support.hpp"
#include "tool_call.hpp"
#include "tools/desktop/image_resize.hpp"
#include "util/base64.hpp"

namespace ruvo::tools {
namespace {

using platform::RgbaImage;
using ruvo::testing::FakeScreen;

// Every pixel is opaque and the same, so the result of any correct resize is known in advance.
RgbaImage solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbaImage img{w, h, {}};
    for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, 255});
    return img;
}

// Width and height from the baseline frame header (SOF0); nullopt when the JPEG has none.
std::optional<std::pair<int, int>> baseline_jpeg_size(const std::string& bytes) {
    // Plain char may be signed, in which case the byte 0xFF would read as -1 and never equal 0xFF.
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // A JPEG starts with the two bytes FF D8; the size check comes first so that reading them
    // stays in range.
    if (bytes.size() < 4 || u(0) != 0xFF || u(1) != 0xD8) return std::nullopt;
    std::size_t i = 2;
    // The furthest byte read in a round is i + 8, so this bound keeps a cut-off file from being
    // read past its end.
    while (i + 9 < bytes.size()) {
        if (u(i) != 0xFF) return std::nullopt;
        unsigned char marker = u(i + 1);
        // The segment length is big-endian and counts its own two bytes but not the two of the
        // marker, hence the 2 + len further down.
        std::size_t len = (u(i + 2) << 8) | u(i + 3);
        if (marker == 0xC0)
            return std::make_pair((u(i + 7) << 8) | u(i + 8), (u(i + 5) << 8) | u(i + 6));
        // C4, C8 and CC lie in the same range but are not frame headers, so they are skipped like
        // other segments.
        if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return std::nullopt;  // progressive or other non-baseline frames
        i += 2 + len;
    }
    // The segments ran out before a frame header turned up.
    return std::nullopt;
}

TEST(FitWithin, KeepsTheAspectRatioAndRounds) {
    struct Case {
        int w, h, side, ew, eh;
    };
    // At 1366x768 and a limit of 1024 the height is 768 * 1024 / 1366 = 575.7, rounded to 576. For
    // 5000x1 at 512 it is 0.1, which is raised to 1 so that no side becomes zero. 800x600 is
    // within 1024 already and is not enlarged.
    const Case cases[] = {
        {1920, 1080, 1024, 1024, 576}, {800, 600, 1024, 800, 600},   {1024, 100, 1024, 1024, 100},
        {1080, 1920, 768, 432, 768},   {1000, 3, 512, 512, 2},       {5000, 1, 512, 512, 1},
        {2560, 1440, 512, 512, 288},   {1366, 768, 1024, 1024, 576}, {1366, 768, 768, 768, 432},
    };
    for (const auto& c : cases) {
        auto s = fit_within(c.w, c.h, c.side);
        EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h << "@" << c.side;
        EXPECT_EQ(s.height, c.eh) << c.w << "x" << c.h << "@" << c.side;
    }
}

// Pins the limit as inclusive: 135,000 bytes is accepted at the first step, and one byte more
// forces the next.
TEST(EncodeForVision, StepsDownUntilTheJpegFits) {
    struct Case {
        std::vector<std::size_t> sizes;  // what the encoder produces at each step
        std::size_t chosen;
    };
    const Case cases[] = {
        {{135'000}, 0},
        {{135'001, 135'000}, 1},
        {{200'000, 140'000, 500'000}, 2},  // the last step is sent whatever its size
        {{1, 1, 1}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::tuple<int, int, int>> calls;  // width, height, quality
        JpegEncoder fake = [&](const RgbaImage& img,
                               int q) -> util::Result<std::vector<std::uint8_t>> {
            // The number of calls so far picks the size, so the call must be recorded after this
            // line. The index stops at the last size: an unexpected extra call reads no memory out
            // of range and shows up in the comparison of calls instead.
            std::size_t n = c.sizes[std::min(calls.size(), c.sizes.size() - 1)];
            calls.emplace_back(img.width, img.height, q);
            return std::vector<std::uint8_t>(n, 0);
        };
        // The sizes expected below follow from this 16:9 picture: limits of 1024, 768 and 512 on
        // the longer side give heights of 576, 432 and 288.
        auto out = encode_for_vision(solid(1920, 1080, 1, 2, 3), fake);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->step, c.chosen);
        EXPECT_EQ(out->jpeg.size(), c.sizes[c.chosen]);
        std::vector<std::tuple<int, int, int>> expected = {
            {1024, 576, 60}, {768, 432, 50}, {512, 288, 45}};
        // Only the steps up to the chosen one may have been tried. With {1, 1, 1} the list shrinks
        // to one entry, so encoding again after a fit would fail the test.
        expected.resize(c.chosen + 1);
        EXPECT_EQ(calls, expected);
    }
}

TEST(EncodeForVision, SmallScreensAreSentUnscaledAndEncoderErrorsArePrefixed) {
    // No encoder is passed, so the default one runs and the bytes are a real JPEG whose header can
    // be read. The longer side, 800, is below the first step's 1024, so the size stays as it was.
    auto out = encode_for_vision(solid(800, 600, 9, 9, 9));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->step, 0u);
    auto size = baseline_jpeg_size(std::string(out->jpeg.begin(), out->jpeg.end()));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, std::make_pair(800, 600));

    JpegEncoder broken = [](const RgbaImage&, int) -> util::Result<std::vector<std::uint8_t>> {
        return util::Error("out of memory");
    };
    // The error must end the work at once and come back with its prefix, not be taken for a
    // picture that is too large.
    auto bad = encode_for_vision(solid(10, 10, 0, 0, 0), broken);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "jpeg encode failed: out of memory");
}

TEST(ResizeImage, KeepsChannelsInPlace) {
    // The three colours are far apart, so swapped channels cannot pass for rounding.
    auto out = resize_image(solid(300, 200, 10, 150, 250), 150, 100);
    ASSERT_EQ(out.pixels.size(), 150u * 100u * 4u);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        ASSERT_EQ(out.pixels[i], 10);
        ASSERT_EQ(out.pixels[i + 1], 150);
        ASSERT_EQ(out.pixels[i + 2], 250);
    }
}

// The triangle filter computed directly in double precision: the tent 1 - |t| on pixel
// centres, widened by the reduction, edge pixels repeated beyond the border.
std::vector<std::vector<double>> reference_weights(int in, int out) {
    // w[o][i] is the share of source pixel i in output pixel o.
    std::vector<std::vector<double>> w(out, std::vector<double>(in, 0.0));
    const double scale = static_cast<double>(in) / out;
    // When shrinking, the tent grows with the reduction so that every source pixel counts. When
    // enlarging it stays one source pixel wide on each side, since a narrower one could fall
    // between pixels and catch nothing.
    const double widen = std::max(1.0, scale);
    for (int o = 0; o < out; ++o) {
        // Pixel o covers o to o + 1, so its middle is at o + 0.5. Halving 64 to 32 puts output 1
        // at 1.5 * 2 = 3, on the border between sources 2 and 3.
        const double centre = (o + 0.5) * scale;
        double total = 0;
        // The tent reaches at most `in` pixels beyond either border, so this range covers it with
        // room to spare.
        for (int i = -3 * in; i < 4 * in; ++i) {
            const double t = std::abs(i + 0.5 - centre) / widen;
            if (t >= 1.0) continue;
            // A position outside the picture adds its weight to the nearest edge pixel, which is
            // the same as repeating that pixel.
            w[o][std::clamp(i, 0, in - 1)] += 1.0 - t;
            total += 1.0 - t;
        }
        // The shares are scaled to add up to one, so flat areas keep their value. The total cannot
        // be zero, as some pixel centre is always within half a pixel of the centre. For output 1
        // of 64 to 32 the raw weights 0.25, 0.75, 0.75, 0.25 become 1/8, 3/8, 3/8, 1/8.
        for (double& v : w[o]) v /= total;
    }
    return w;
}

RgbaImage reference_resize(const RgbaImage& src, int width, int height) {
    // The filter is separable, so one set of weights per axis is enough, and two passes give the
    // same result as one over the whole area.
    auto wx = reference_weights(src.width, width);
    auto wy = reference_weights(src.height, height);
    // Across the rows, then down the columns, all in double precision.
    std::vector<double> across(static_cast<std::size_t>(src.height) * width * 4, 0.0);
    // `across` already has the new width but still the old height, which is why its row stride is
    // `width` and not src.width.
    for (int i = 0; i < src.height; ++i)
        for (int x = 0; x < width; ++x)
            for (int j = 0; j < src.width; ++j)
                for (int c = 0; c < 4; ++c)
                    across[(static_cast<std::size_t>(i) * width + x) * 4 + c] +=
                        wx[x][j] *
                        src.pixels[(static_cast<std::size_t>(i) * src.width + j) * 4 + c];
    RgbaImage out{width, height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                double v = 0;
                for (int i = 0; i < src.height; ++i)
                    v += wy[y][i] * across[(static_cast<std::size_t>(i) * width + x) * 4 + c];
                // Rounding happens here and nowhere earlier, so the reference is off by at most
                // half a step. The limits are long because lround returns long and clamp needs
                // equal types.
                out.pixels[(static_cast<std::size_t>(y) * width + x) * 4 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
    return out;
}

// A busy picture: noise over gradients, every channel different.
RgbaImage busy(int w, int h, unsigned seed) {
    RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    // The seed fixes the whole picture, so a failure can be repeated exactly.
    std::uint32_t r = seed;
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; a signed type
        // would overflow with undefined behaviour.
        r = r * 1664525u + 1013904223u;
        const std::size_t px = i / 4;
        const int x = static_cast<int>(px % w), y = static_cast<int>(px / w);
        // Red grows from left to right and green from top to bottom, while blue and alpha sit at
        // 128 and differ only by noise. The max() avoids dividing by zero for a picture one pixel
        // wide or high.
        const int base = (i % 4 == 0)   ? x * 255 / std::max(1, w - 1)
                         : (i % 4 == 1) ? y * 255 / std::max(1, h - 1)
                                        : 128;
        // The top five bits give 0 to 31, so the noise runs from -16 to 15. They are used because
        // the low bits of such a generator repeat quickly. The clamp is needed where the gradient
        // is near 0 or 255.
        img.pixels[i] =
            static_cast<std::uint8_t>(std::clamp(base + static_cast<int>(r >> 27) - 16, 0, 255));
    }
    return img;
}

// Does no range check of its own: x, y and c must lie inside the picture, with c from 0 to 3.
std::uint8_t at(const RgbaImage& img, int x, int y, int c) {
    return img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4 + c];
}

TEST(ResizeImage, FlatColoursStayExact) {
    // Covers large and small reductions, an enlargement, a single source pixel and a single output
    // pixel.
    const std::pair<std::pair<int, int>, std::pair<int, int>> sizes[] = {
        {{1920, 1080}, {1024, 576}},
        {{1920, 1080}, {512, 288}},
        {{37, 23}, {5, 7}},
        {{3, 3}, {8, 5}},
        {{1, 1}, {4, 2}},
        {{641, 479}, {1, 1}}};
    for (const auto& [from, to] : sizes) {
        RgbaImage src = solid(from.first, from.second, 13, 200, 77);
        // Alpha gets a value other than 255, so a resize that just writes opaque pixels would be
        // caught.
        for (std::size_t i = 3; i < src.pixels.size(); i += 4) src.pixels[i] = 140;  // alpha too
        auto out = resize_image(src, to.first, to.second);
        ASSERT_EQ(out.width, to.first);
        ASSERT_EQ(out.height, to.second);
        ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(to.first) * to.second * 4);
        for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
            // Equality is exact on purpose: weights adding up to slightly less than one would turn
            // 200 into 199.
            ASSERT_EQ(out.pixels[i], 13) << from.first << "x" << from.second << " pixel " << i / 4;
            ASSERT_EQ(out.pixels[i + 1], 200);
            ASSERT_EQ(out.pixels[i + 2], 77);
            ASSERT_EQ(out.pixels[i + 3], 140);
        }
    }
}

TEST(ResizeImage, HalvingStripesGivesTheirAverage) {
    // Columns alternate 0 and 200 (red) and rows alternate 40 and 240 (green): at 2:1 the
    // tent weighs each output's four nearest sources 1/8, 3/8, 3/8, 1/8, i.e. half of each.
    RgbaImage src{64, 32, std::vector<std::uint8_t>(64 * 32 * 4)};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            std::uint8_t* p = &src.pixels[(static_cast<std::size_t>(y) * 64 + x) * 4];
            p[0] = x % 2 ? 200 : 0;
            p[1] = y % 2 ? 240 : 40;
            // The largest value is 63 * 4 = 252, so the ramp fits a byte without wrapping.
            p[2] = static_cast<std::uint8_t>(x * 4);  // a ramp: 4x, 4x+4 -> 4x+2 (+ edge)
            p[3] = 255;
        }
    }
    auto out = resize_image(src, 32, 16);
    // The outermost pixels are left out because their tent reaches past the border; three of them
    // are checked separately below.
    for (int y = 1; y < 15; ++y) {
        for (int x = 1; x < 31; ++x) {
            ASSERT_EQ(at(out, x, y, 0), 100) << x << "," << y;
            ASSERT_EQ(at(out, x, y, 1), 140) << x << "," << y;
            // Output 1 takes sources 1 to 4, which hold 4, 8, 12 and 16: 0.5 + 3 + 4.5 + 2 = 10,
            // the same as 8 * 1 + 2. A filter shifted by one source pixel would be off by 4 here,
            // although the red stripes would still average 100.
            ASSERT_EQ(at(out, x, y, 2), 8 * x + 2) << x << "," << y;
            ASSERT_EQ(at(out, x, y, 3), 255);
        }
    }
    // At the border the missing neighbour is the edge pixel itself: 0 0 | 0 200 0 -> 75.
    EXPECT_EQ(at(out, 0, 5, 0), 75);
    // Sources 61, 62, 63 and 63 once more hold 200, 0, 200 and 200, which gives 25 + 0 + 75 + 25 =
    // 125.
    EXPECT_EQ(at(out, 31, 5, 0),
              125);                    // ... 0 200 | 200 -> 1/8*0 + 3/8*200 ... + 1/8*200 ... = 125
    EXPECT_EQ(at(out, 5, 0, 1), 115);  // 40 40 | 40 240 40: 1/8*40 + 3/8*40 + 3/8*240 + 1/8*40
}

TEST(ResizeImage, EdgesDoNotWrapRound) {
    // Left half black, right half white; top band red, bottom band blue. Wrapping round
    // would bleed the far side into the first and last rows and columns.
    RgbaImage src{1920, 1080, std::vector<std::uint8_t>(1920 * 1080 * 4)};
    for (int y = 0; y < 1080; ++y) {
        for (int x = 0; x < 1920; ++x) {
            std::uint8_t* p = &src.pixels[(static_cast<std::size_t>(y) * 1920 + x) * 4];
            // Red changes only with x, green and blue only with y, so each channel tests one
            // direction by itself.
            p[0] = x < 960 ? 0 : 255;
            p[1] = y < 540 ? 0 : 255;
            p[2] = y < 540 ? 255 : 0;
            p[3] = 255;
        }
    }
    // The three sizes that encode_for_vision() steps through for a 1920x1080 screen.
    for (auto [w, h] : {std::pair{1024, 576}, std::pair{768, 432}, std::pair{512, 288}}) {
        auto out = resize_image(src, w, h);
        for (int y = 0; y < h; ++y) {
            // The edges must be exact: any share of the far side would lift 0 or lower 255.
            ASSERT_EQ(at(out, 0, y, 0), 0) << w << " row " << y;
            ASSERT_EQ(at(out, w - 1, y, 0), 255) << w << " row " << y;
        }
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(at(out, x, 0, 1), 0) << w << " column " << x;
            ASSERT_EQ(at(out, x, 0, 2), 255);
            ASSERT_EQ(at(out, x, h - 1, 1), 255) << w << " column " << x;
            ASSERT_EQ(at(out, x, h - 1, 2), 0);
        }
        // The step between the halves is spread over a few pixels, as the filter's width.
        EXPECT_EQ(at(out, w / 2 - 3, h / 4, 0), 0);
        // Both probes lie 2.5 output pixels from the middle, while the tent reaches one output
        // pixel each way when shrinking, so neither may see the other half. At 1024 wide, pixel
        // 514 is centred on source 964.7 and reaches down to 962.8, still right of 960.
        EXPECT_EQ(at(out, w / 2 + 2, h / 4, 0), 255);
    }
}

// Busy pictures show errors that flat ones hide, such as a weight given to the wrong neighbour.
TEST(ResizeImage, MatchesTheExactFilterWithinOneStep) {
    // Includes a size reduced by just one pixel each way, where the weights differ from one output
    // to the next, an enlargement, and a strip only 7 pixels high.
    const std::pair<std::pair<int, int>, std::pair<int, int>> sizes[] = {
        {{192, 108}, {102, 58}}, {{240, 135}, {128, 72}}, {{97, 61}, {31, 20}},
        {{50, 40}, {49, 39}},    {{16, 9}, {40, 23}},     {{300, 7}, {64, 2}}};
    for (const auto& [from, to] : sizes) {
        RgbaImage src = busy(from.first, from.second, 7u + from.first);
        auto got = resize_image(src, to.first, to.second);
        auto want = reference_resize(src, to.first, to.second);
        ASSERT_EQ(got.pixels.size(), want.pixels.size());
        int worst = 0;
        for (std::size_t i = 0; i < got.pixels.size(); ++i)
            worst = std::max(worst, std::abs(got.pixels[i] - want.pixels[i]));
        // One step is allowed because the reference rounds once from doubles, and the tested code
        // may round differently. The worst difference is gathered first, so a failure reports one
        // number per size.
        EXPECT_LE(worst, 1) << from.first << "x" << from.second << " -> " << to.first << "x"
                            << to.second;
    }
}

// Asks for identical bytes where the test above allows one step, so the result does not depend on
// which path a machine takes. The small odd sizes are there for rows too short or uneven to be
// handled in equal blocks.
TEST(ResizeImage, SimdAndPortablePathsGiveTheSameBytes) {
    const std::pair<std::pair<int, int>, std::pair<int, int>> sizes[] = {
        {{1920, 1080}, {1024, 576}}, {{1920, 1080}, {768, 432}}, {{1366, 768}, {1024, 576}},
        {{33, 17}, {9, 5}},          {{5, 3}, {17, 11}},         {{2, 2}, {1, 1}}};
    for (const auto& [from, to] : sizes) {
        RgbaImage src = busy(from.first, from.second, 99u);
        auto fast = resize_rgba(src, to.first, to.second);
        auto plain = detail::resize_rgba_portable(src, to.first, to.second);
        EXPECT_EQ(fast.pixels, plain.pixels) << from.first << "x" << from.second;
    }
}

// Holds the state the registered tools work on. The vision callback captures `this`, so the tools
// must not be called after the fixture is gone.
struct ScreenTools : ::testing::Test {
    ruvo::testing::TempDir dir;
    // Shared with the tools, so a change a test makes to the monitor list or the error takes
    // effect on the next call without registering again.
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    ToolRegistry registry;
    struct VisionCall {
        std::string question, mime, image;
    };
    std::vector<VisionCall> vision_calls;
    // Read when the callback runs and not when it is registered, which lets a test swap in an
    // error later.
    util::Result<std::string> vision_answer = std::string("A terminal window, top left.");

    ScreenTools() {
        // Two monitors of different sizes, so that capturing the wrong one shows in both the name
        // and the size of the picture.
        screen->monitor_list =
            std::vector<platform::MonitorInfo>{FakeScreen::monitor("first", 1920, 1080),
                                               FakeScreen::monitor("second", 640, 480, 1920)};
        register_screen_tools(registry,
                              {.screen = screen,
                               .data_dir = dir.path(),
                               .vision = [this](const std::string& q, const std::string& m,
                                                const std::string& b) -> util::Result<std::string> {
                                   // The call is recorded before the answer is returned, so calls
                                   // that end in an error are counted as well.
                                   vision_calls.push_back({q, m, b});
                                   return vision_answer;
                               }});
    }
    util::Result<std::string> call(const std::string& name, const Json& args = Json::object()) {
        return testing::run_tool_text(registry, name, args);
    }
};

TEST_F(ScreenTools, SeeScreenAsksTheVisionModelsAboutTheFirstMonitor) {
    auto r = call("see_screen", {{"question", "what is open?"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, "A terminal window, top left.");
    // Exactly one capture, of the first monitor in the list; the second must not be touched.
    EXPECT_THAT(screen->captured, ::testing::ElementsAre("first"));
    ASSERT_EQ(vision_calls.size(), 1u);
    EXPECT_EQ(
        vision_calls[0].question,
        "You are RUVO's eyes. Look at this screenshot and answer concisely and concretely. "
        "Include any relevant on-screen text and the approximate location (pixels or relative "
        "position) of UI elements the answer refers to. Question: what is open?");
    EXPECT_EQ(vision_calls[0].mime, "image/jpeg");
    // The callback receives the image as base64 text, so it is decoded before its header is read.
    auto jpeg = util::base64_decode(vision_calls[0].image);
    ASSERT_TRUE(jpeg.has_value());
    // 1920x1080 scaled to a longer side of 1024 is 1024x576, the first size the encoder tries. An
    // unreadable or non-baseline JPEG gives nullopt and fails here as well.
    EXPECT_EQ(baseline_jpeg_size(*jpeg), std::make_pair(1024, 576));
    // The folder exists, but the picture never lands on disk.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "screenshots"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "screenshots"));
}

TEST_F(ScreenTools, VisionErrorsComeBackUnchangedWhileCaptureStillWorks) {
    vision_answer = util::Error("no vision models configured");
    auto r = call("see_screen", {{"question", "q"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "no vision models configured");
    // Capturing to a file does not need a vision model, so the same setup that fails see_screen
    // must leave this tool working.
    EXPECT_TRUE(call("capture_screen").ok());
}

TEST_F(ScreenTools, CaptureScreenWritesANewPngEachTime) {
    screen->monitor_list = std::vector<platform::MonitorInfo>{FakeScreen::monitor("m", 64, 48)};
    // The name has the form of a random UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b. The match covers the whole text, so anything after the path would fail it.
    const std::regex text_re(
        R"(Captured screen \(64x48\) to (.*shot-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.png))");
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
        auto r = call("capture_screen");
        ASSERT_TRUE(r.ok()) << r.error().message;
        std::smatch m;
        // The match refers into the text held by r, so r has to outlive every use of m.
        ASSERT_TRUE(std::regex_match(*r, m, text_re)) << *r;
        std::filesystem::path p = m[1].str();
        EXPECT_TRUE(p.is_absolute());
        EXPECT_EQ(p.parent_path(), std::filesystem::absolute(dir / "screenshots"));
        std::string png = ruvo::testing::read_text(p);
        // The signature takes 8 bytes, the chunk length and type 4 each, and the width and height
        // 4 each: 24 in all, which the substr() calls below rely on.
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        // The length is given because the text contains zero bytes and would otherwise end at the
        // first. PNG stores sizes big-endian: 0x40 is 64 and 0x30 is 48.
        EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x30", 8));
        // A picture of the user's screen is for the user alone (on Windows the folder's
        // access list decides that, not mode bits).
#ifndef _WIN32
        EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
        paths.push_back(m[1].str());
    }
    // Two captures in a row must not share a file, or the second would overwrite the first.
    EXPECT_NE(paths[0], paths[1]);
}

TEST_F(ScreenTools, CaptureFailuresNameTheStep) {
    struct Case {
        std::function<void(FakeScreen&)> setup;
        std::string error;
    };
    // The first two cases belong together: the prefix "enumerate monitors: " is added when the
    // error lacks it and not repeated when it is already there.
    const std::vector<Case> cases = {
        {[](FakeScreen& s) { s.monitor_list = util::Error("cannot open display"); },
         "enumerate monitors: cannot open display"},
        {[](FakeScreen& s) { s.monitor_list = util::Error("enumerate monitors: no display"); },
         "enumerate monitors: no display"},
        {[](FakeScreen& s) { s.monitor_list = std::vector<platform::MonitorInfo>{}; },
         "no monitor found"},
        {[](FakeScreen& s) { s.capture_error = "BadMatch"; }, "capture failed: BadMatch"},
    };
    for (const auto& c : cases) {
        for (const char* tool : {"see_screen", "capture_screen"}) {
            // Both tools and all cases share one screen, so it is put back in working order before
            // each setup; otherwise the error of an earlier case could decide a later one.
            screen->capture_error.reset();
            screen->monitor_list =
                std::vector<platform::MonitorInfo>{FakeScreen::monitor("m", 8, 8)};
            c.setup(*screen);
            // The question is passed to both tools. see_screen needs it to get as far as
            // capturing, and capture_screen still has to report the capture failure with it
            // present.
            auto r = call(tool, {{"question", "q"}});
            ASSERT_FALSE(r.ok()) << tool;
            EXPECT_EQ(r.error().message, c.error) << tool;
        }
    }
    // A failed capture must end the call before the vision models are asked.
    EXPECT_TRUE(vision_calls.empty());
}

TEST_F(ScreenTools, UnwritableFolderFailsTheSave) {
    ScreenTools* self = this;
    // A plain file sits at the data folder's path, so no screenshots folder can be created under
    // it. This works without changing permissions, which would not stop a test run as root.
    ruvo::testing::write_text(dir / "blocked", "a file where the data folder should be");
    ToolRegistry reg;
    // The vision callback is left empty because capture_screen has to reach its own failure
    // without calling it.
    register_screen_tools(reg, {.screen = self->screen, .data_dir = dir / "blocked", .vision = {}});
    auto r = testing::run_tool_text(reg, "capture_screen", Json::object(), CallEnv{});
    ASSERT_FALSE(r.ok());
    // Only the prefix is compared, since the text after it can differ between systems.
    EXPECT_THAT(r.error().message, ::testing::StartsWith("save png failed: "));
}

TEST_F(ScreenTools, SeeScreenNeedsAQuestionBeforeCapturing) {
    auto r = call("see_screen", Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "missing string argument 'question'");
    // The argument is checked first: a call that cannot succeed must not take a picture of the
    // user's screen.
    EXPECT_TRUE(screen->captured.empty());
}

}  // namespace
}  // namespace ruvo::tools
