#include "tools/screen_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "fake_desktop.hpp"
#include "test_support.hpp"
#include "util/base64.hpp"

namespace ruvo::tools {
namespace {

using platform::RgbaImage;
using ruvo::testing::FakeScreen;

RgbaImage solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    RgbaImage img{w, h, {}};
    for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, 255});
    return img;
}

// Width and height from the baseline frame header (SOF0); nullopt when the JPEG has none.
std::optional<std::pair<int, int>> baseline_jpeg_size(const std::string& bytes) {
    auto u = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() < 4 || u(0) != 0xFF || u(1) != 0xD8) return std::nullopt;
    std::size_t i = 2;
    while (i + 9 < bytes.size()) {
        if (u(i) != 0xFF) return std::nullopt;
        unsigned char marker = u(i + 1);
        std::size_t len = (u(i + 2) << 8) | u(i + 3);
        if (marker == 0xC0)
            return std::make_pair((u(i + 7) << 8) | u(i + 8), (u(i + 5) << 8) | u(i + 6));
        if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return std::nullopt;  // progressive or other non-baseline frames
        i += 2 + len;
    }
    return std::nullopt;
}

TEST(FitWithin, KeepsTheAspectRatioAndRounds) {
    struct Case {
        int w, h, side, ew, eh;
    };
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
            std::size_t n = c.sizes[std::min(calls.size(), c.sizes.size() - 1)];
            calls.emplace_back(img.width, img.height, q);
            return std::vector<std::uint8_t>(n, 0);
        };
        auto out = encode_for_vision(solid(1920, 1080, 1, 2, 3), fake);
        ASSERT_TRUE(out.ok());
        EXPECT_EQ(out->step, c.chosen);
        EXPECT_EQ(out->jpeg.size(), c.sizes[c.chosen]);
        std::vector<std::tuple<int, int, int>> expected = {
            {1024, 576, 60}, {768, 432, 50}, {512, 288, 45}};
        expected.resize(c.chosen + 1);
        EXPECT_EQ(calls, expected);
    }
}

TEST(EncodeForVision, SmallScreensAreSentUnscaledAndEncoderErrorsArePrefixed) {
    auto out = encode_for_vision(solid(800, 600, 9, 9, 9));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->step, 0u);
    auto size = baseline_jpeg_size(std::string(out->jpeg.begin(), out->jpeg.end()));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, std::make_pair(800, 600));

    JpegEncoder broken = [](const RgbaImage&, int) -> util::Result<std::vector<std::uint8_t>> {
        return util::Error("out of memory");
    };
    auto bad = encode_for_vision(solid(10, 10, 0, 0, 0), broken);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "jpeg encode failed: out of memory");
}

TEST(ResizeImage, KeepsChannelsInPlace) {
    auto out = resize_image(solid(300, 200, 10, 150, 250), 150, 100);
    ASSERT_EQ(out.pixels.size(), 150u * 100u * 4u);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
        ASSERT_EQ(out.pixels[i], 10);
        ASSERT_EQ(out.pixels[i + 1], 150);
        ASSERT_EQ(out.pixels[i + 2], 250);
    }
}

struct ScreenTools : ::testing::Test {
    ruvo::testing::TempDir dir;
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    ToolRegistry registry;
    struct VisionCall {
        std::string question, mime, image;
    };
    std::vector<VisionCall> vision_calls;
    util::Result<std::string> vision_answer = std::string("A terminal window, top left.");

    ScreenTools() {
        screen->monitor_list =
            std::vector<platform::MonitorInfo>{FakeScreen::monitor("first", 1920, 1080),
                                               FakeScreen::monitor("second", 640, 480, 1920)};
        register_screen_tools(registry,
                              {.screen = screen,
                               .data_dir = dir.path(),
                               .vision = [this](const std::string& q, const std::string& m,
                                                const std::string& b) -> util::Result<std::string> {
                                   vision_calls.push_back({q, m, b});
                                   return vision_answer;
                               }});
    }
    ToolResult call(const std::string& name, const Json& args = Json::object()) {
        return (*registry.find(name))(args, CallEnv{});
    }
};

TEST_F(ScreenTools, SeeScreenAsksTheVisionModelsAboutTheFirstMonitor) {
    auto r = call("see_screen", {{"question", "what is open?"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, "A terminal window, top left.");
    EXPECT_THAT(screen->captured, ::testing::ElementsAre("first"));
    ASSERT_EQ(vision_calls.size(), 1u);
    EXPECT_EQ(
        vision_calls[0].question,
        "You are RUVO's eyes. Look at this screenshot and answer concisely and concretely. "
        "Include any relevant on-screen text and the approximate location (pixels or relative "
        "position) of UI elements the answer refers to. Question: what is open?");
    EXPECT_EQ(vision_calls[0].mime, "image/jpeg");
    auto jpeg = util::base64_decode(vision_calls[0].image);
    ASSERT_TRUE(jpeg.has_value());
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
    EXPECT_TRUE(call("capture_screen").ok());
}

TEST_F(ScreenTools, CaptureScreenWritesANewPngEachTime) {
    screen->monitor_list = std::vector<platform::MonitorInfo>{FakeScreen::monitor("m", 64, 48)};
    const std::regex text_re(
        R"(Captured screen \(64x48\) to (.*shot-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.png))");
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
        auto r = call("capture_screen");
        ASSERT_TRUE(r.ok()) << r.error().message;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*r, m, text_re)) << *r;
        std::filesystem::path p = m[1].str();
        EXPECT_TRUE(p.is_absolute());
        EXPECT_EQ(p.parent_path(), std::filesystem::absolute(dir / "screenshots"));
        std::string png = ruvo::testing::read_text(p);
        ASSERT_GE(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x30", 8));
        paths.push_back(m[1].str());
    }
    EXPECT_NE(paths[0], paths[1]);
}

TEST_F(ScreenTools, CaptureFailuresNameTheStep) {
    struct Case {
        std::function<void(FakeScreen&)> setup;
        std::string error;
    };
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
            screen->capture_error.reset();
            screen->monitor_list =
                std::vector<platform::MonitorInfo>{FakeScreen::monitor("m", 8, 8)};
            c.setup(*screen);
            auto r = call(tool, {{"question", "q"}});
            ASSERT_FALSE(r.ok()) << tool;
            EXPECT_EQ(r.error().message, c.error) << tool;
        }
    }
    EXPECT_TRUE(vision_calls.empty());
}

TEST_F(ScreenTools, UnwritableFolderFailsTheSave) {
    ScreenTools* self = this;
    ruvo::testing::write_text(dir / "blocked", "a file where the data folder should be");
    ToolRegistry reg;
    register_screen_tools(reg, {.screen = self->screen, .data_dir = dir / "blocked", .vision = {}});
    auto r = (*reg.find("capture_screen"))(Json::object(), CallEnv{});
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message, ::testing::StartsWith("save png failed: "));
}

TEST_F(ScreenTools, SeeScreenNeedsAQuestionBeforeCapturing) {
    auto r = call("see_screen", Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "missing string argument 'question'");
    EXPECT_TRUE(screen->captured.empty());
}

}  // namespace
}  // namespace ruvo::tools
