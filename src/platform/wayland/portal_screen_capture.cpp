/*
 * Takes pictures of a Wayland screen, either as a PNG from the Screenshot portal or as a frame of
 * a ScreenCast stream read through PipeWire. capture() picks the way and cuts out the area asked
 * for; the stream way goes through open_stream_locked(), which reuses a live stream or runs the
 * portal's request sequence, with a kept consent token first. The bus, the stream and the time of
 * its last use are shared under mu_, and methods ending in _locked expect the caller to hold it. A
 * background thread closes the stream once it has been unused for options_.idle_close, and the
 * next picture opens it again.
 */
#include "platform/wayland/portal_screen_capture.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/wayland/pipewire_frames.hpp"
#include "platform/wayland/portal_bus.hpp"
#include "platform/wayland/wayland_outputs.hpp"
#include "util/log.hpp"

namespace ruvo::platform {
namespace {

constexpr const char* kTarget = "wayland_screen";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";
constexpr std::uint32_t kMonitorSource = 1;
// The portal's persist mode in which consent outlives the program until the user takes it back.
constexpr std::uint32_t kPersistUntilRevoked = 2;
// For requests that should not wait on a person; Start, which may show the consent dialog, gets
// options_.consent_wait instead.
constexpr auto kQuickAnswer = std::chrono::seconds(30);

// The word "declined" in this message is matched by open_stream_locked() to tell a user's No from
// a stale token. Rewording it would make a No be followed at once by a second dialog.
util::Error refused(const char* what) {
    return util::Error(std::string("the desktop declined ") + what +
                       " (its dialog was answered No, or it could not show one); ask the user to "
                       "allow it and try again");
}

// "file:///tmp/a%20b.png" -> "/tmp/a b.png"
std::string path_of_uri(const std::string& uri) {
    // GLib decodes the percent escapes and returns null for a URI that is not a local file, which
    // becomes the empty path that screenshot() reports. The string belongs to the caller, hence
    // the g_free.
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) return {};
    std::string out = path;
    g_free(path);
    return out;
}

util::Result<RgbaImage> read_png(const std::string& path) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0)
        return util::Error("cannot read the screenshot " + path + ": " + png.message);
    // Set between the two libpng calls: it makes the library convert whatever the file holds to
    // four bytes a pixel, and PNG_IMAGE_SIZE below depends on it.
    png.format = PNG_FORMAT_RGBA;
    RgbaImage image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    // A row stride of 0 means rows packed without padding, the layout crop() and all_black() count
    // on.
    if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&png);
        return util::Error("cannot read the screenshot " + path + ": " + png.message);
    }
    return image;
}

}  // namespace

// Alpha is ignored, so opaque and transparent black both count. An image without pixels is black
// too.
bool all_black(const RgbaImage& image) {
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        if (image.pixels[i] != 0 || image.pixels[i + 1] != 0 || image.pixels[i + 2] != 0)
            return false;
    return true;
}

struct PortalScreenCapture::Stream {
    std::string session;
    MonitorInfo monitor;     // position in desktop points, size in the stream's pixels
    PhysicalSize logical{};  // the stream's size as the portal gave it (0 when it gave none)
    std::unique_ptr<PipeWireFrames> frames;
};

// token_ reads the path from options_, not from the parameter, which has been moved from by then;
// this relies on options_ being declared first. The thread starts in the body, when the members it
// uses exist.
PortalScreenCapture::PortalScreenCapture(PortalScreenOptions options)
    : options_(std::move(options)), token_(options_.token_file) {
    idle_closer_ = std::jthread([this](std::stop_token stop) { close_when_idle(stop); });
}

PortalScreenCapture::~PortalScreenCapture() {
    // The thread is stopped and joined before mu_ is taken: it needs the mutex to return from its
    // wait, so joining with the lock held would deadlock.
    idle_closer_.request_stop();
    idle_closer_.join();
    std::lock_guard lock(mu_);
    close_stream_locked();
}

std::string PortalScreenCapture::name() const {
    return options_.screenshot_first ? "Screenshot portal, ScreenCast portal (PipeWire)"
                                     : "ScreenCast portal (PipeWire)";
}

bool PortalScreenCapture::consent_given() const {
    return streaming_.load() || token_.load().has_value();
}

// Runs on idle_closer_ and holds mu_ except while it waits. Without a stream it sleeps until one
// is opened; with one it sleeps until the deadline, then looks again, as last_use_ may have moved
// on. With 90 s allowed, a stream opened at 0 s and used at 60 s wakes it at 90 s, finds 150 s due
// and sleeps on.
void PortalScreenCapture::close_when_idle(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
        if (stream_ == nullptr) {
            idle_cv_.wait(lock, stop, [&] { return stream_ != nullptr; });
            continue;
        }
        const auto due = last_use_ + options_.idle_close;
        if (std::chrono::steady_clock::now() >= due) {
            util::log_debug(kTarget, "closing the idle screen stream", {});
            close_stream_locked();
            continue;
        }
        // The predicate is always false, so a notification does not end the wait early; the
        // deadline or a stop request does.
        idle_cv_.wait_until(lock, stop, due, [] { return false; });
    }
}

// Does nothing without a stream, so callers need not check. The frame reader goes before the
// session that feeds it, and bus_ stays connected for the next opening.
void PortalScreenCapture::close_stream_locked() {
    if (stream_ == nullptr) return;
    stream_->frames.reset();
    if (bus_ != nullptr) bus_->close_session(stream_->session);
    stream_.reset();
    streaming_ = false;
}

// Runs CreateSession, SelectSources, Start and OpenPipeWireRemote in the order the portal demands.
// Needs bus_ set and no open stream. stream_ is assigned only at the very end, so a failure leaves
// it null and the call can be repeated.
util::Result<void> PortalScreenCapture::start_cast_locked(
    const std::optional<std::string>& restore) {
    auto version = bus_->version(kScreenCast);
    if (!version)
        return util::Error("no screen-sharing portal answers on this desktop", version.error());

    auto stream = std::make_unique<Stream>();
    const std::string session_token = PortalBus::new_token();
    std::string token = PortalBus::new_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    // g_variant_new consumes the builder, which is why options is initialised afresh before each
    // request. Each request also has its own handle token, given both to the portal and to
    // request().
    auto created = bus_->request(kScreenCast, "CreateSession", g_variant_new("(a{sv})", &options),
                                 token, kQuickAnswer);
    if (!created) return util::Error("the screen-sharing portal failed", created.error());
    if (created->code != 0)
        return util::Error("the screen-sharing portal would not open a session");
    stream->session = created->text("session_handle");
    if (stream->session.empty()) return util::Error("the screen-sharing portal gave no session");
    // From here on the session is closed again on every way out.
    struct Closer {
        PortalBus& bus;
        std::unique_ptr<Stream>& stream;
        // Holds a reference to the local pointer, not the stream: once the stream is moved into
        // stream_ the pointer is null and the session stays open.
        ~Closer() {
            if (stream != nullptr) bus.close_session(stream->session);
        }
    } closer{*bus_, stream};

    token = PortalBus::new_token();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kMonitorSource));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    // The portal knows these two options from version 4 on; on older ones the restore token goes
    // unused.
    if (*version >= 4) {
        g_variant_builder_add(&options, "{sv}", "persist_mode",
                              g_variant_new_uint32(kPersistUntilRevoked));
        if (restore)
            g_variant_builder_add(&options, "{sv}", "restore_token",
                                  g_variant_new_string(restore->c_str()));
    }
    auto selected = bus_->request(kScreenCast, "SelectSources",
                                  g_variant_new("(oa{sv})", stream->session.c_str(), &options),
                                  token, kQuickAnswer);
    if (!selected) return util::Error("the screen-sharing portal failed", selected.error());
    if (selected->code != 0)
        return util::Error("the screen-sharing portal would not offer a monitor");

    token = PortalBus::new_token();
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto started = bus_->request(kScreenCast, "Start",
                                 g_variant_new("(osa{sv})", stream->session.c_str(), "", &options),
                                 token, options_.consent_wait);
    if (!started) return util::Error("screen sharing was not granted", started.error());
    // Code 1 is the user's cancel. Other codes get a message without "declined", so a kept token
    // may be dropped and the user asked anew.
    if (started->code == 1) return refused("to share the screen");
    if (started->code != 0) return util::Error("the desktop did not start screen sharing");

    GVariant* streams = started->value("streams");
    if (streams == nullptr || g_variant_n_children(streams) == 0) {
        if (streams != nullptr) g_variant_unref(streams);
        return util::Error("the desktop shared no monitor");
    }
    guint32 node = 0;
    GVariant* props = nullptr;
    // The @ format hands out a reference of its own to props, so streams can be released before
    // props is read.
    g_variant_get_child(streams, 0, "(u@a{sv})", &node, &props);
    g_variant_unref(streams);
    gint32 x = 0, y = 0, w = 0, h = 0;
    PhysicalPoint position;
    if (g_variant_lookup(props, "position", "(ii)", &x, &y)) position = {x, y};
    if (g_variant_lookup(props, "size", "(ii)", &w, &h)) stream->logical = {w, h};
    g_variant_unref(props);
    stream->monitor.name = "shared monitor";

    // A restore token is good for one use, so the new one has to replace it after each start. If
    // saving fails, the stream still serves this run.
    if (const std::string next = started->text("restore_token"); !next.empty()) {
        if (auto saved = token_.save(next); !saved)
            util::log_warn(kTarget, "screen consent not kept", {{"error", saved.error().message}});
    }

    // A null builder stands for an empty options dictionary.
    auto fd = bus_->call_for_fd(kScreenCast, "OpenPipeWireRemote",
                                g_variant_new("(oa{sv})", stream->session.c_str(), nullptr));
    if (!fd) return util::Error("the desktop gave no access to the screen stream", fd.error());
    auto frames = PipeWireFrames::open(*fd, node);
    if (!frames) return frames.error();
    stream->frames = std::move(*frames);
    // The stream's pixel size is known with its first picture.
    auto first = stream->frames->frame(std::chrono::milliseconds(0), std::chrono::seconds(5));
    if (!first) return first.error();
    stream->monitor.size = {first->width, first->height};
    // A stream 2880 pixels wide with a logical width of 1920 gives 1.5, and a logical x of 1280
    // then becomes 1920. Without a logical size the scale is 1 and the position stays as given.
    stream->monitor.scale_factor =
        stream->logical.width > 0 ? static_cast<double>(first->width) / stream->logical.width : 1.0;
    // The desktop's points are the stream's pixels: its place at that scale.
    stream->monitor.position = {
        static_cast<int>(std::lround(position.x * stream->monitor.scale_factor)),
        static_cast<int>(std::lround(position.y * stream->monitor.scale_factor))};
    stream_ = std::move(stream);
    streaming_ = true;
    return {};
}

// Leaves a live stream in stream_ or returns an error. A stream that has ended is closed first, so
// its session is not left behind.
util::Result<void> PortalScreenCapture::open_stream_locked() {
    if (stream_ != nullptr && !stream_->frames->ended()) return {};
    close_stream_locked();
    if (bus_ == nullptr) {
        auto bus = PortalBus::connect();
        if (!bus) return bus.error();
        bus_ = *bus;
    }
    const auto restore = token_.load();
    auto started = start_cast_locked(restore);
    // A second try needs a kept token and a failure that is neither a timeout nor the user's No;
    // in those two cases another dialog would only repeat the question.
    if (!started && restore && started.error().kind != util::ErrorKind::TimedOut &&
        started.error().message.find("declined") == std::string::npos) {
        // The portal would not take the kept consent: it is dropped and the user asked again.
        util::log_info(kTarget, "screen consent refused by the portal; asking again",
                       {{"error", started.error().full()}});
        token_.drop();
        started = start_cast_locked(std::nullopt);
    }
    if (!started) return started;
    // Set while mu_ is still held, so the woken idle closer counts from this opening and not from
    // the last use of an earlier stream.
    last_use_ = std::chrono::steady_clock::now();
    idle_cv_.notify_all();
    return {};
}

// With screenshots first, the outputs are listed without opening a stream; if none can be read,
// the shared monitor is the answer, which may bring up the consent dialog.
util::Result<std::vector<MonitorInfo>> PortalScreenCapture::monitors() {
    if (options_.screenshot_first) {
        auto outputs = wayland_outputs();
        if (outputs && !outputs->empty()) return outputs;
    }
    std::lock_guard lock(mu_);
    if (auto opened = open_stream_locked(); !opened) return opened.error();
    return std::vector<MonitorInfo>{stream_->monitor};
}

// Both positions must be in the same coordinates, and the bounds are those of the image itself,
// not whole.size. With whole at (1920, 0), a 1920 x 1080 image and an 800 x 600 part at (2020,
// 50), left is 100 and top 50; each row is 3200 bytes and the first is read from byte (50 * 1920 +
// 100) * 4 = 384400.
util::Result<RgbaImage> PortalScreenCapture::crop(RgbaImage image, const MonitorInfo& whole,
                                                  const MonitorInfo& part) const {
    if (part.position.x == whole.position.x && part.position.y == whole.position.y &&
        part.size.width == image.width && part.size.height == image.height)
        return image;
    const int left = part.position.x - whole.position.x;
    const int top = part.position.y - whole.position.y;
    if (left < 0 || top < 0 || part.size.width <= 0 || part.size.height <= 0 ||
        left + part.size.width > image.width || top + part.size.height > image.height)
        return util::Error("the area asked for lies outside the shared monitor");
    RgbaImage out;
    out.width = part.size.width;
    out.height = part.size.height;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    const std::size_t row = static_cast<std::size_t>(out.width) * 4;
    for (int y = 0; y < out.height; ++y)
        std::memcpy(
            out.pixels.data() + y * row,
            image.pixels.data() + (static_cast<std::size_t>(top + y) * image.width + left) * 4,
            row);
    return out;
}

// mu_ is held only to connect or copy the shared bus pointer. The request runs unlocked, so a slow
// portal does not block the stream's users.
util::Result<RgbaImage> PortalScreenCapture::screenshot() {
    std::shared_ptr<PortalBus> bus;
    {
        std::lock_guard lock(mu_);
        if (bus_ == nullptr) {
            auto connected = PortalBus::connect();
            if (!connected) return connected.error();
            bus_ = *connected;
        }
        bus = bus_;
    }
    const std::string token = PortalBus::new_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    auto answer = bus->request(kScreenshot, "Screenshot", g_variant_new("(sa{sv})", "", &options),
                               token, kQuickAnswer);
    if (!answer) return util::Error("the screenshot portal failed", answer.error());
    if (answer->code == 1) return refused("a screenshot");
    if (answer->code != 0) return util::Error("the screenshot portal took no screenshot");
    const std::string path = path_of_uri(answer->text("uri"));
    if (path.empty()) return util::Error("the screenshot portal named no file");
    auto image = read_png(path);
    // The file was made for this capture alone.
    std::error_code ec;
    // Done after reading, and also when reading failed. The error_code form does not throw, and a
    // file that cannot be removed does not spoil the picture.
    std::filesystem::remove(path, ec);
    return image;
}

util::Result<RgbaImage> PortalScreenCapture::capture(const MonitorInfo& monitor) {
    if (options_.screenshot_first) {
        auto shot = screenshot();
        if (shot) {
            auto outputs = wayland_outputs();
            MonitorInfo whole;
            // Kept before the picture is moved into crop(), as the black check below still needs
            // its size.
            whole.size = {shot->width, shot->height};
            // The screenshot covers the first output when there are several.
            if (outputs && !outputs->empty()) whole.position = outputs->front().position;
            auto image = crop(std::move(*shot), whole, monitor);
            // Only a picture of full size is judged, since a small area may rightly be black. An
            // equal size at another position has already failed in crop().
            if (image && all_black(*image) && monitor.size.width == whole.size.width &&
                monitor.size.height == whole.size.height)
                return util::Error(
                    "the screenshot came back all black: this desktop gives no picture of its "
                    "screen");
            return image;
        }
        // A failed screenshot is tried through screen sharing; it stays the first way for the
        // next picture (its failures pass, such as a file another program took).
        util::log_info(kTarget, "the screenshot portal failed; trying screen sharing",
                       {{"error", shot.error().full()}});
        auto shared = capture_shared(monitor);
        if (!shared)
            return util::Error(
                shot.error().message + "; screen sharing failed too: " + shared.error().message,
                shot.error());
        return shared;
    }
    return capture_shared(monitor);
}

// Neither opens a stream nor renews last_use_, so polling this count does not keep an unused
// stream open.
std::optional<std::uint64_t> PortalScreenCapture::frames_seen() {
    if (options_.screenshot_first) return std::nullopt;
    std::lock_guard lock(mu_);
    if (stream_ == nullptr || stream_->frames->ended()) return std::nullopt;
    return stream_->frames->frames_seen();
}

bool PortalScreenCapture::wait_for_frame_after(std::uint64_t seen, std::chrono::milliseconds wait) {
    if (options_.screenshot_first) return false;
    // The lock keeps the stream open while waiting, as a capture does.
    std::lock_guard lock(mu_);
    if (stream_ == nullptr) return false;
    // Waiting counts as use, which puts off the idle close.
    last_use_ = std::chrono::steady_clock::now();
    return stream_->frames->wait_for_frame_after(seen, wait);
}

// Holds mu_ throughout, also during a consent dialog, so the idle closer cannot destroy the frames
// being read.
util::Result<RgbaImage> PortalScreenCapture::capture_shared(const MonitorInfo& monitor) {
    std::unique_lock lock(mu_);
    if (auto opened = open_stream_locked(); !opened) return opened.error();
    last_use_ = std::chrono::steady_clock::now();
    PipeWireFrames* frames = stream_->frames.get();
    const MonitorInfo whole = stream_->monitor;
    auto image = frames->frame(std::chrono::milliseconds(80), std::chrono::seconds(5));
    if (!image) {
        // Dropping the stream makes the next capture start a new one instead of failing on the
        // same one again. The frames pointer is dead from here on.
        close_stream_locked();
        return image.error();
    }
    // Compared with the picture just received, not with the size noted at opening, as the two may
    // differ.
    const bool is_whole =
        monitor.position.x == whole.position.x && monitor.position.y == whole.position.y &&
        monitor.size.width == image->width && monitor.size.height == image->height;
    if (is_whole && all_black(*image))
        return util::Error(
            "the shared screen came back all black: the desktop sends no picture of its screen "
            "(its screen sharing may not work with this graphics driver)");
    return crop(std::move(*image), whole, monitor);
}

}  // namespace ruvo::platform
