/*
 * Receives a screen's video from PipeWire on a loop thread, turns usable pictures into RGBA and
 * keeps the latest one for callers on other threads. Opening connects the stream; from then on
 * callbacks drive the work: a format is agreed, then buffers arrive and are converted and
 * published. Publishing replaces the stored picture, raises a counter and wakes waiters, who tell
 * new from old by that counter. Picture, counter and end state are shared under one mutex, while
 * the negotiated format stays with the loop thread. Teardown stops that thread before destroying
 * what its callbacks use.
 */
#include "platform/wayland/pipewire_frames.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/utils/result.h>
#pragma GCC diagnostic pop

namespace ruvo::platform {
namespace {

// Where red, green and blue sit in one pixel of a format, and how wide a pixel is.
struct Layout {
    int r = 0, g = 0, b = 0, bytes = 0;
};

// Offsets are byte positions in memory: BGRx has red at 2, green at 1 and blue at 0. An unlisted
// format yields bytes == 0, which take() rejects, so the cases must cover the formats offered in
// connect_locked.
Layout layout_of(std::uint32_t format) {
    switch (format) {
        case SPA_VIDEO_FORMAT_BGRx:
        case SPA_VIDEO_FORMAT_BGRA:
            return {2, 1, 0, 4};
        case SPA_VIDEO_FORMAT_RGBx:
        case SPA_VIDEO_FORMAT_RGBA:
            return {0, 1, 2, 4};
        case SPA_VIDEO_FORMAT_xRGB:
        case SPA_VIDEO_FORMAT_ARGB:
            return {1, 2, 3, 4};
        case SPA_VIDEO_FORMAT_xBGR:
        case SPA_VIDEO_FORMAT_ABGR:
            return {3, 2, 1, 4};
        case SPA_VIDEO_FORMAT_RGB:
            return {0, 1, 2, 3};
        case SPA_VIDEO_FORMAT_BGR:
            return {2, 1, 0, 3};
        default:
            return {};
    }
}

std::once_flag pipewire_ready;

class Frames final : public PipeWireFrames {
  public:
    // The loop is stopped first so that no callback runs on its thread while the objects go. The
    // rest follows the reverse of creation, since each object depends on the one made before it.
    // The null checks let a start() that failed halfway be cleaned up here too.
    ~Frames() override {
        if (loop_ != nullptr) pw_thread_loop_stop(loop_);
        if (stream_ != nullptr) pw_stream_destroy(stream_);
        if (core_ != nullptr) pw_core_disconnect(core_);
        if (context_ != nullptr) pw_context_destroy(context_);
        if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
    }

    // Owns `fd` from the first line: each failure before connect_locked closes it here, and from
    // then on pw_context_connect_fd has taken it over and closes it itself, on failure as well.
    util::Result<void> start(int fd, std::uint32_t node) {
        loop_ = pw_thread_loop_new("ruvo-screen", nullptr);
        if (loop_ == nullptr) {
            ::close(fd);
            return util::Error("cannot start the PipeWire loop");
        }
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (context_ == nullptr) {
            ::close(fd);
            return util::Error("cannot make a PipeWire context");
        }
        if (pw_thread_loop_start(loop_) < 0) {
            ::close(fd);
            return util::Error("cannot start the PipeWire loop");
        }
        // The loop thread is already running, so PipeWire objects may be touched from this thread
        // only under the loop lock. mu_ must not be held here, because on_state takes it and may
        // be called during the connect.
        pw_thread_loop_lock(loop_);
        auto outcome = connect_locked(fd, node);
        pw_thread_loop_unlock(loop_);
        return outcome;
    }

    // Once a picture is stored, this waits up to `fresh` for the counter to pass its value at the
    // call: at 7 it returns picture 8 or later if one comes in time, else picture 7. A stream that
    // ends cuts the wait short, yet its last picture is still returned.
    util::Result<RgbaImage> frame(std::chrono::milliseconds fresh,
                                  std::chrono::milliseconds first) override {
        std::unique_lock lock(mu_);
        const std::uint64_t asked_at = serial_;
        if (serial_ == 0) {
            cv_.wait_for(lock, first, [&] { return serial_ > 0 || ended_; });
            if (serial_ == 0)
                return util::Error(ended_ ? "the screen stream ended: " + why_
                                          : "the screen stream sent no picture in time");
        } else {
            cv_.wait_for(lock, fresh, [&] { return serial_ > asked_at || ended_; });
        }
        if (latest_.pixels.empty()) return util::Error("the screen stream ended: " + why_);
        return latest_;
    }

    std::uint64_t frames_seen() const override {
        std::lock_guard lock(mu_);
        return serial_;
    }

    // The predicate lets an ended stream through so that waiters do not sit out the full time;
    // `!ended_` then makes the answer false, even if a newer picture came before the end.
    bool wait_for_frame_after(std::uint64_t seen, std::chrono::milliseconds wait) override {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, wait, [&] { return serial_ > seen || ended_; }) && !ended_;
    }

    bool ended() const override {
        std::lock_guard lock(mu_);
        return ended_;
    }

  private:
    util::Result<void> connect_locked(int fd, std::uint32_t node) {
        core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
        if (core_ == nullptr) return util::Error("cannot reach PipeWire through the portal");
        stream_ = pw_stream_new(core_, "RUVO screen",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                  "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (stream_ == nullptr) return util::Error("cannot make a PipeWire stream");
        // PipeWire keeps a pointer to this table, so it has to be static; `this` comes back to the
        // callbacks as `data`.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &Frames::on_state;
            e.param_changed = &Frames::on_param;
            e.process = &Frames::on_process;
            return e;
        }();
        pw_stream_add_listener(stream_, &listener_, &events, this);

        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_rectangle min_size = SPA_RECTANGLE(1, 1);
        const spa_rectangle default_size = SPA_RECTANGLE(1280, 800);
        const spa_rectangle max_size = SPA_RECTANGLE(16384, 16384);
        const spa_fraction no_rate = SPA_FRACTION(0, 1);
        const spa_fraction default_rate = SPA_FRACTION(30, 1);
        const spa_fraction max_rate = SPA_FRACTION(1000, 1);
        const spa_pod* params[1];
        // The first of the 11 enum values is the preferred default and the ten alternatives
        // follow, which is why BGRx stands twice.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(
                11, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR,
                SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_BGR),
            SPA_FORMAT_VIDEO_size,
            SPA_POD_CHOICE_RANGE_Rectangle(&default_size, &min_size, &max_size),
            SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&default_rate, &no_rate, &max_rate)));
        // MAP_BUFFERS has PipeWire map the shared memory, which gives take() its data pointer.
        // Without RT_PROCESS, on_process runs on the loop thread like on_param, so the format
        // fields need no lock.
        const int connected = pw_stream_connect(
            stream_, PW_DIRECTION_INPUT, node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
            params, 1);
        if (connected < 0)
            return util::Error(std::string("cannot connect to the screen stream: ") +
                               spa_strerror(connected));
        return {};
    }

    // Only the new state counts, so leaving UNCONNECTED at the start is not taken for an end.
    // ended_ is never set back.
    static void on_state(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<Frames*>(data);
        if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
        {
            std::lock_guard lock(self->mu_);
            self->ended_ = true;
            self->why_ = error != nullptr ? error : "the stream was closed";
        }
        self->cv_.notify_all();
    }

    // Runs again when the format is renegotiated, so the size can change between two pictures. A
    // null or unparsable param leaves the previous values in place.
    static void on_param(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Frames*>(data);
        if (param == nullptr || id != SPA_PARAM_Format) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        self->format_ = info.format;
        self->width_ = static_cast<int>(info.size.width);
        self->height_ = static_cast<int>(info.size.height);
        // Buffers we can read without a GPU: shared memory.
        std::uint8_t buffer[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        pw_stream_update_params(self->stream_, params, 1);
    }

    // Each dequeued buffer must be queued again, or the stream runs out of them. With three
    // waiting, two go straight back and the third follows after take(), whether or not take()
    // accepted it.
    static void on_process(void* data) {
        auto* self = static_cast<Frames*>(data);
        pw_buffer* newest = nullptr;
        // Only the newest picture matters; older ones go straight back.
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream_)) {
            if (newest != nullptr) pw_stream_queue_buffer(self->stream_, newest);
            newest = b;
        }
        if (newest == nullptr) return;
        self->take(newest->buffer);
        pw_stream_queue_buffer(self->stream_, newest);
    }

    // The early returns leave latest_ and serial_ alone, so an empty or unreadable buffer neither
    // wakes a waiter nor counts as a picture.
    void take(spa_buffer* buffer) {
        if (buffer->n_datas < 1) return;
        const spa_data& d = buffer->datas[0];
        if (d.data == nullptr || d.chunk == nullptr || d.chunk->size == 0) return;
        if ((d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0) return;
        const Layout layout = layout_of(format_);
        if (layout.bytes == 0 || width_ <= 0 || height_ <= 0) return;
        const int stride = d.chunk->stride > 0 ? d.chunk->stride : width_ * layout.bytes;
        // The last row needs no padding after it: 2 rows of 3 pixels at 3 bytes with a stride of
        // 12 need 12 * 1 + 9 = 21 bytes, not 24.
        const std::size_t needed =
            static_cast<std::size_t>(stride) * static_cast<std::size_t>(height_ - 1) +
            static_cast<std::size_t>(width_) * static_cast<std::size_t>(layout.bytes);
        if (d.chunk->offset + needed > d.maxsize) return;
        RgbaImage image;
        image.width = width_;
        image.height = height_;
        image.pixels.resize(static_cast<std::size_t>(width_) * height_ * 4);
        const auto* base = static_cast<const std::uint8_t*>(d.data) + d.chunk->offset;
        std::uint8_t* out = image.pixels.data();
        for (int y = 0; y < height_; ++y) {
            const std::uint8_t* row = base + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x < width_; ++x, row += layout.bytes, out += 4) {
                out[0] = row[layout.r];
                out[1] = row[layout.g];
                out[2] = row[layout.b];
                out[3] = 255;
            }
        }
        {
            // Conversion is finished before locking, so callers wait only for a move. Picture and
            // counter change together, so whoever sees the new number also finds its picture.
            std::lock_guard lock(mu_);
            latest_ = std::move(image);
            ++serial_;
        }
        cv_.notify_all();
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    // Written on the loop thread only.
    std::uint32_t format_ = 0;
    int width_ = 0;
    int height_ = 0;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    RgbaImage latest_;
    std::uint64_t serial_ = 0;
    bool ended_ = false;
    std::string why_;
};

}  // namespace

util::Result<std::unique_ptr<PipeWireFrames>> PipeWireFrames::open(int fd, std::uint32_t node) {
    std::call_once(pipewire_ready, [] { pw_init(nullptr, nullptr); });
    auto frames = std::make_unique<Frames>();
    if (auto started = frames->start(fd, node); !started) return started.error();
    return std::unique_ptr<PipeWireFrames>(std::move(frames));
}

}  // namespace ruvo::platform
