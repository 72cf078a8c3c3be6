#include "platform/x11/x11_screen_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/x11/x11_composition.hpp"
#include "platform/x11/x11_display.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace ruvo::platform {
namespace {

// Byte value of one channel from a pixel, whatever the visual's mask layout.
struct Channel {
    int shift = 0;
    int bits = 0;
    explicit Channel(unsigned long mask) {
        if (mask == 0) return;
        shift = std::countr_zero(mask);
        bits = std::popcount(mask);
    }
    std::uint8_t read(unsigned long pixel) const {
        if (bits == 0) return 0;
        unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
        if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
        return static_cast<std::uint8_t>((v * 255) / ((1ul << bits) - 1));
    }
};

// One row of B, G, R, X bytes as R, G, B, 255: whole pixels as little-endian 32-bit words,
// four at a time where SSE2 is there.
void bgrx_to_rgba(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i mid = _mm_set1_epi32(0xFF00);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
        const __m128i r = _mm_and_si128(_mm_srli_epi32(v, 16), low);
        const __m128i b = _mm_slli_epi32(_mm_and_si128(v, low), 16);
        const __m128i rgba =
            _mm_or_si128(_mm_or_si128(r, b), _mm_or_si128(_mm_and_si128(v, mid), alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), rgba);
    }
#endif
    for (; i < n; ++i) {
        std::uint32_t v;
        std::memcpy(&v, src + i * 4, 4);
        const std::uint32_t rgba =
            0xFF000000u | ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
        std::memcpy(dst + i * 4, &rgba, 4);
    }
}

// A picture of width x height whose pixels are about to be written once, in full. A large
// fresh buffer costs a page fault per 4 KiB page on first touch (expensive where faults are,
// such as in virtual machines); asking for transparent huge pages makes that a few faults.
RgbaImage blank_image(int width, int height) {
    RgbaImage out;
    out.width = width;
    out.height = height;
    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    out.pixels.reserve(bytes);
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = 2u << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(out.pixels.data());
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
    out.pixels.resize(bytes);
    return out;
}

// Rows of an image from the server into `dst` (RGBA, rows of img->width pixels).
void copy_rows(XImage* img, int rows, std::uint8_t* dst) {
    const bool fast = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 &&
                      img->green_mask == 0xFF00 && img->blue_mask == 0xFF &&
                      img->byte_order == LSBFirst && std::endian::native == std::endian::little;
    if (fast) {
        // The usual 24-bit visual: B, G, R, X in memory.
        for (int y = 0; y < rows; ++y) {
            const auto* row = reinterpret_cast<const std::uint8_t*>(img->data) +
                              static_cast<std::size_t>(y) * img->bytes_per_line;
            bgrx_to_rgba(row, dst, static_cast<std::size_t>(img->width));
            dst += static_cast<std::size_t>(img->width) * 4;
        }
        return;
    }
    Channel r(img->red_mask), g(img->green_mask), b(img->blue_mask);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < img->width; ++x, dst += 4) {
            unsigned long p = XGetPixel(img, x, y);
            dst[0] = r.read(p);
            dst[1] = g.read(p);
            dst[2] = b.read(p);
            dst[3] = 255;
        }
    }
}

RgbaImage to_rgba(XImage* img) {
    RgbaImage out = blank_image(img->width, img->height);
    copy_rows(img, img->height, out.pixels.data());
    return out;
}

// Shared memory moves this many bytes per request: a band of rows at a time through one
// small segment. A segment as large as the screen would be new memory on both sides on every
// capture (a page fault per page in the server and here); a small one is faulted in once and
// then reused, and each band is converted while it is still in the cache.
constexpr std::size_t kShmBandBytes = 256 * 1024;

// Shared-memory capture; nullopt when the server cannot do it for us (remote display,
// no extension), in which case the caller falls back to XGetImage.
std::optional<RgbaImage> capture_shm(Display* d, Window root, const MonitorInfo& m) {
    if (XShmQueryExtension(d) == False) return std::nullopt;
    int screen = DefaultScreen(d);
    const int width = m.size.width;
    const int height = m.size.height;
    const int band = std::clamp(
        static_cast<int>(kShmBandBytes / (static_cast<std::size_t>(width) * 4)), 1, height);
    XShmSegmentInfo shm{};
    XImage* img = XShmCreateImage(d, DefaultVisual(d, screen),
                                  static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, nullptr,
                                  &shm, static_cast<unsigned>(width), static_cast<unsigned>(band));
    if (img == nullptr) return std::nullopt;
    const std::size_t segment = static_cast<std::size_t>(img->bytes_per_line) * img->height;
    shm.shmid = shmget(IPC_PRIVATE, segment, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
        XDestroyImage(img);
        return std::nullopt;
    }
    shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes away with the last detach, even on a crash.
    shmctl(shm.shmid, IPC_RMID, nullptr);
    if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
        img->data = nullptr;
        XDestroyImage(img);
        return std::nullopt;
    }
#ifdef MADV_POPULATE_WRITE
    // All its pages in one call rather than one fault each (older kernels refuse; no matter).
    (void)madvise(shm.shmaddr, segment, MADV_POPULATE_WRITE);
#endif
    shm.readOnly = False;
    std::optional<RgbaImage> out;
    ErrorTrap trap(d);
    if (XShmAttach(d, &shm) != False && trap.sync(d) == 0) {
        RgbaImage shot = blank_image(width, height);
        bool ok = true;
        for (int y = 0; y < height && ok; y += band) {
            // The request asks for img->height rows; the last band may be shorter.
            img->height = std::min(band, height - y);
            // Synchronous: an error comes back instead of the reply and makes it fail.
            ok = XShmGetImage(d, root, img, m.position.x, m.position.y + y, AllPlanes) != False;
            if (ok)
                copy_rows(img, img->height,
                          shot.pixels.data() + static_cast<std::size_t>(y) * width * 4);
        }
        img->height = band;
        if (ok && trap.sync(d) == 0) out = std::move(shot);
        XShmDetach(d, &shm);
        trap.sync(d);
    }
    shmdt(shm.shmaddr);
    img->data = nullptr;
    XDestroyImage(img);
    return out;
}

}  // namespace

bool x_display_reachable(const std::string& display) {
    return open_display(display).ok();
}

util::Result<std::vector<MonitorInfo>> X11ScreenCapture::monitors() {
    auto d = open_display(display_);
    if (!d) return d.error();
    Display* dpy = d->get();
    Window root = DefaultRootWindow(dpy);
    std::vector<MonitorInfo> out;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(dpy, &event_base, &error_base) != False) {
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &count);
        for (int i = 0; list != nullptr && i < count; ++i) {
            MonitorInfo m;
            if (list[i].name != None) {
                if (char* n = XGetAtomName(dpy, list[i].name)) {
                    m.name = n;
                    XFree(n);
                }
            }
            m.position = {list[i].x, list[i].y};
            m.size = {list[i].width, list[i].height};
            out.push_back(std::move(m));
        }
        if (list != nullptr) XRRFreeMonitors(list);
    }
    if (out.empty()) {
        // No RandR monitors (an old server): the whole screen is the one monitor.
        int screen = DefaultScreen(dpy);
        MonitorInfo m;
        m.name = "screen-" + std::to_string(screen);
        m.size = {DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
        if (m.size.width > 0 && m.size.height > 0) out.push_back(std::move(m));
    }
    return out;
}

util::Result<RgbaImage> X11ScreenCapture::capture(const MonitorInfo& monitor) {
    if (monitor.size.width <= 0 || monitor.size.height <= 0)
        return util::Error("the monitor has no area");
    auto d = open_display(display_);
    if (!d) return d.error();
    Display* dpy = d->get();
    Window root = DefaultRootWindow(dpy);
    if (auto shot = capture_shm(dpy, root, monitor)) return std::move(*shot);

    ErrorTrap trap(dpy);
    XImage* img = XGetImage(dpy, root, monitor.position.x, monitor.position.y,
                            static_cast<unsigned>(monitor.size.width),
                            static_cast<unsigned>(monitor.size.height), AllPlanes, ZPixmap);
    int err = trap.sync(dpy);
    if (img == nullptr) {
        return util::Error(err != 0 ? "XGetImage: " + error_text(dpy, err)
                                    : std::string("XGetImage returned nothing"));
    }
    RgbaImage out = to_rgba(img);
    XDestroyImage(img);
    return out;
}

util::Result<RgbaImage> X11ScreenCapture::capture_without(const MonitorInfo& monitor,
                                                          NativeWindow window) {
    if (monitor.size.width <= 0 || monitor.size.height <= 0)
        return util::Error("the monitor has no area");
    auto d = open_display(display_);
    if (!d) return d.error();
    auto shot = capture_shm(d->get(), DefaultRootWindow(d->get()), monitor);
    if (!shot) return util::Error("the screen cannot be read through shared memory");
    if (auto r = paint_beneath(d->get(), static_cast<Window>(window.value), monitor, *shot); !r)
        return r.error();
    return std::move(*shot);
}

}  // namespace ruvo::platform
