#pragma once
// The screen tools: see_screen asks the vision models about a picture of the first monitor,
// capture_screen saves that picture as a PNG file in the data directory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.hpp"
#include "platform/screen_capture.hpp"
#include "tools/tool_registry.hpp"

namespace ruvo::tools {

struct JpegStep {
    int max_side;
    int quality;
};

// Tried in order until the JPEG fits; the last one is sent whatever its size.
inline constexpr std::array<JpegStep, 3> kJpegSteps{{{1024, 60}, {768, 50}, {512, 45}}};

// A JPEG of at most this many bytes stays within 180,000 characters of Base64.
inline constexpr std::size_t kJpegByteLimit = 135'000;

inline constexpr const char* kVisionPrompt =
    "You are RUVO's eyes. Look at this screenshot and answer concisely and concretely. Include "
    "any relevant on-screen text and the approximate location (pixels or relative position) of "
    "UI elements the answer refers to. Question: ";

// The size an image of width x height takes when fitted into a max_side square
// (unchanged when it already fits).
platform::PhysicalSize fit_within(int width, int height, int max_side);

// Triangle-filter resample to the given size.
platform::RgbaImage resize_image(const platform::RgbaImage& image, int width, int height);

// Baseline JPEG of the image without its alpha channel.
util::Result<std::vector<std::uint8_t>> encode_jpeg(const platform::RgbaImage& image, int quality);

using JpegEncoder =
    std::function<util::Result<std::vector<std::uint8_t>>(const platform::RgbaImage&, int quality)>;

struct VisionImage {
    std::vector<std::uint8_t> jpeg;
    std::size_t step = 0;  // index into kJpegSteps
    int width = 0;
    int height = 0;
};

// Shrinks and compresses the screenshot step by step until it is small enough to send.
util::Result<VisionImage> encode_for_vision(const platform::RgbaImage& image,
                                            const JpegEncoder& encoder = encode_jpeg);

util::Result<void> save_png(const platform::RgbaImage& image, const std::filesystem::path& path);

// The first monitor of the list as an image; the screenshots folder is created first.
util::Result<platform::RgbaImage> capture_first_monitor(platform::ScreenCapture& screen,
                                                        const std::filesystem::path& shots_dir);

// (question, mime type, Base64 image) -> the vision models' answer.
using VisionFn = std::function<util::Result<std::string>(
    const std::string& question, const std::string& mime, const std::string& image_base64)>;

struct ScreenToolDeps {
    std::shared_ptr<platform::ScreenCapture> screen;
    std::filesystem::path data_dir;
    VisionFn vision;
    platform::Host host;  // says in the descriptions when this session cannot capture
};

void register_screen_tools(ToolRegistry& registry, ScreenToolDeps deps);

}  // namespace ruvo::tools
