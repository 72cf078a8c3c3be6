#include "tools/desktop/screen_tools.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>

#include "tools/args.hpp"
#include "tools/desktop/image_resize.hpp"
#include "tools/host_words.hpp"
#include "tools/phrasing.hpp"
#include "tools/schema.hpp"
#include "util/base64.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace ruvo::tools {
namespace {

using platform::RgbaImage;

bool within_limit(std::size_t bytes) {
    return bytes <= kJpegByteLimit;
}

}  // namespace

// The tighter side sets one scale for both, which keeps the proportions: 1920x1080 into 1024 gives
// min(0.533, 0.948), hence 1024x576. Pictures are not enlarged, because one whose longer side
// already fits returns early.
platform::PhysicalSize fit_within(int width, int height, int max_side) {
    if (max_side >= std::max(width, height)) return {width, height};
    double s =
        std::min(static_cast<double>(max_side) / width, static_cast<double>(max_side) / height);
    // At least one pixel must remain: 5000x1 into 512 scales the height to 0.1, which rounds to 0
    // and is raised to 1.
    int w = std::max(1, static_cast<int>(std::lround(width * s)));
    int h = std::max(1, static_cast<int>(std::lround(height * s)));
    return {w, h};
}

RgbaImage resize_image(const RgbaImage& image, int width, int height) {
    return resize_rgba(image, width, height);
}

util::Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& image, int quality) {
    // The compressor gets a bare pointer and reads width * height * 4 bytes from it, so a shorter
    // buffer has to be refused here.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() < static_cast<std::size_t>(image.width) * image.height * 4)
        return util::Error("empty or short image");
    tjhandle tj = tjInitCompress();
    if (tj == nullptr) return util::Error(tjGetErrorStr2(nullptr));
    // A null buffer makes TurboJPEG allocate the output itself, so both exits below must release
    // it with tjFree.
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // RGBX input: the fourth byte (alpha) is ignored.
    int rc = tjCompress2(tj, image.pixels.data(), image.width, image.width * 4, image.height,
                         TJPF_RGBX, &buf, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    if (rc != 0) {
        // Copied before tjDestroy, since the message text is stored in the handle.
        std::string reason = tjGetErrorStr2(tj);
        tjFree(buf);
        tjDestroy(tj);
        return util::Error(reason);
    }
    std::vector<std::uint8_t> out(buf, buf + size);
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

util::Result<VisionImage> encode_for_vision(const RgbaImage& image, const JpegEncoder& encoder) {
    // Each step shrinks the capture itself: shrinking the previous step's picture again would be
    // a little cheaper but blur twice; at about 2 ms a step (1920x1080) that is not worth it.
    for (std::size_t i = 0; i < kJpegSteps.size(); ++i) {
        const auto& step = kJpegSteps[i];
        auto size = fit_within(image.width, image.height, step.max_side);
        // A picture that already fits goes to the encoder directly, without a resampled copy.
        bool scaled = size.width != image.width || size.height != image.height;
        auto jpeg = scaled ? encoder(resize_image(image, size.width, size.height), step.quality)
                           : encoder(image, step.quality);
        // An encoder error ends the whole attempt; smaller steps are tried only when the JPEG came
        // out too large.
        if (!jpeg) return util::Error("jpeg encode failed: " + jpeg.error().message, jpeg.error());
        bool last = i + 1 == kJpegSteps.size();
        // For a 1920x1080 capture, 150,000 bytes at 1024x576 exceeds the 135,000 limit, so the
        // next try is 768x432 at quality 50. The last step is accepted without looking at its
        // size.
        if (last || within_limit(jpeg->size())) {
            return VisionImage{std::move(*jpeg), i, size.width, size.height};
        }
    }
    return util::Error("jpeg encode failed: no step");  // not reached: the last step always returns
}

util::Result<void> save_png(const RgbaImage& image, const std::filesystem::path& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    // Encoded in memory and written like the stores: owner-only, and a link planted under the
    // name is replaced rather than written through.
    png_alloc_size_t size = 0;
    std::vector<unsigned char> bytes;
    bool encoded = png_image_write_get_memory_size(png, size, 0, image.pixels.data(),
                                                   image.width * 4, nullptr) != 0;
    if (encoded) {
        bytes.resize(size);
        encoded = png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(),
                                            image.width * 4, nullptr) != 0;
    }
    if (!encoded) {
        std::string reason = png.message[0] != '\0' ? png.message : "write failed";
        png_image_free(&png);
        return util::Error(reason);
    }
    return util::write_file_atomic_private(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), size));
}

util::Result<RgbaImage> capture_first_monitor(platform::ScreenCapture& screen,
                                              const std::filesystem::path& shots_dir) {
    std::error_code ec;
    std::filesystem::create_directories(shots_dir, ec);  // a failure shows up when saving
    auto monitors = screen.monitors();
    if (!monitors) {
        // The platform may already say what was being done.
        const auto& msg = monitors.error().message;
        // Added only when the message does not already start with it, so the words do not appear
        // twice.
        const std::string prefix = "enumerate monitors: ";
        if (msg.rfind(prefix, 0) == 0) return monitors.error();
        return util::Error(prefix + msg, monitors.error());
    }
    if (monitors->empty()) return util::Error("no monitor found");
    auto image = screen.capture(monitors->front());
    if (!image) return util::Error("capture failed: " + image.error().message, image.error());
    return image;
}

void register_screen_tools(ToolRegistry& registry, ScreenToolDeps deps) {
    auto d = std::make_shared<ScreenToolDeps>(std::move(deps));
    auto shots_dir = [d] { return d->data_dir / "screenshots"; };
    const std::string reach = session_text(SessionText::CaptureReach, d->host);

    registry.add({
        .name = "see_screen",
        .position = 0,
        .description = "Look at the current screen and get a description answering a question. Use "
                       "this to understand "
                       "what's on screen before acting on the GUI (it uses a vision model)." +
                       reach,
        .parameters = schema::object(
            {{"question",
              schema::described(
                  "string",
                  "What you want to know about the screen, e.g. 'where is the search box?'")}},
            {"question"}),
        .handler = with_string_arg(
            "question",
            [d, shots_dir](const std::string& question, const CallEnv&) -> ToolResult {
                auto image = capture_first_monitor(*d->screen, shots_dir());
                if (!image) return image.error();
                auto encoded = encode_for_vision(*image);
                if (!encoded) return encoded.error();
                std::string b64 = util::base64_encode(std::string_view(
                    reinterpret_cast<const char*>(encoded->jpeg.data()), encoded->jpeg.size()));
                image = RgbaImage{};  // the pixels are not needed while waiting for the answer
                if (!d->vision) return util::Error("no vision models configured");
                return d->vision(kVisionPrompt + question, "image/jpeg", b64);
            }),
        .status = says("taking a look at your screen..."),
        .describe = says_arg("Looking at the screen — ", "question", 80, true),
    });

    registry.add({
        .name = "capture_screen",
        .position = 120,
        .description = "Take a screenshot of the primary monitor and save it to disk. Returns the "
                       "file path and dimensions." +
                       reach,
        .parameters = schema::object(),
        .handler = [d, shots_dir](const Json&, const CallEnv&) -> ToolResult {
            auto image = capture_first_monitor(*d->screen, shots_dir());
            if (!image) return image.error();
            std::error_code ec;
            auto dir = std::filesystem::absolute(shots_dir(), ec);
            if (ec) dir = shots_dir();
            auto path = dir / ("shot-" + util::new_uuid() + ".png");
            if (auto r = save_png(*image, path); !r)
                return util::Error("save png failed: " + r.error().message, r.error());
            ToolOutput out("Captured screen (" + std::to_string(image->width) + "x" +
                           std::to_string(image->height) + ") to " + util::utf8_of(path));
            out.image = path;
            return out;
        },
        .status = says("grabbing a screenshot..."),
        .describe = says("Taking a screenshot"),
    });
}

}  // namespace ruvo::tools
