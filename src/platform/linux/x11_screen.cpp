/*
 * Lists the monitors of an X display and captures one of them as RGBA pixels. Each public call
 * opens its own connection and closes it on return, so no connection is shared between calls. A
 * capture first tries shared memory and then XGetImage over the connection; both paths end in
 * to_rgba, which hides the server's pixel layout. Since Xlib's error handler is process-wide,
 * ErrorTrap serialises its use through a mutex and turns errors on the watched connection into
 * codes that sync returns.
 */
#include "platform/linux/x11_screen.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <bit>
#include <memory>
#include <mutex>

namespace ruvo::platform {
namespace {

// Xlib reports protocol errors through one process-wide handler whose default ends the
// program. While we talk to our own connection we catch its errors and pass the rest on.
std::mutex g_handler_mu;
// These three are set up by ErrorTrap while it holds the mutex, and on_x_error works from them.
XErrorHandler g_previous = nullptr;
Display* g_watched = nullptr;
int g_last_error = 0;

// Errors from any other connection go to the handler that was installed before, so the rest of the
// program keeps its own behaviour. Returning at all is what keeps the process alive.
int on_x_error(Display* d, XErrorEvent* e) {
    if (d == g_watched) {
        g_last_error = e->error_code;
        return 0;
    }
    return g_previous != nullptr ? g_previous(d, e) : 0;
}

// Installs the handler for one connection during its lifetime. The mutex is not recursive, so a
// thread must not create a second trap while it holds one. Call sync before destruction: requests
// are buffered, and an error that arrives later would reach the previous handler.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* d) : lock_(g_handler_mu) {
        g_watched = d;
        g_last_error = 0;
        g_previous = XSetErrorHandler(on_x_error);
    }
    ~ErrorTrap() {
        // The destructor body runs before lock_ is released, so the old handler is back in place
        // before another trap can start.
        XSetErrorHandler(g_previous);
        g_watched = nullptr;
    }
    // Waits for the server's answers to everything sent so far; the error code if one failed.
    int sync(Display* d) {
        XSync(d, False);
        // Reading also resets the code, so each sync reports just the errors since the previous
        // one.
        int e = g_last_error;
        g_last_error = 0;
        return e;
    }

  private:
    std::lock_guard<std::mutex> lock_;
};

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

util::Result<DisplayPtr> open_display(const std::string& name) {
    // A null name makes Xlib take the display from the DISPLAY variable.
    Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (d == nullptr) {
        return util::Error("cannot open display " +
                           (name.empty() ? std::string("(DISPLAY not reachable)") : name));
    }
    return DisplayPtr(d);
}

std::string error_text(Display* d, int code) {
    char buf[128] = {0};
    XGetErrorText(d, code, buf, sizeof buf);
    return buf;
}

// Byte value of one channel from a pixel, whatever the visual's mask layout.
struct Channel {
    // Mask 0xF800 gives shift 11 and bits 5. An empty mask leaves both at 0, and read then returns
    // 0 for the channel.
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
        // Wide channels keep their top 8 bits, so a 10-bit 1023 becomes 255. Narrower ones are
        // scaled to the full range: a 5-bit 31 becomes 255 and 16 becomes 4080 / 31 = 131.
        if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
        return static_cast<std::uint8_t>((v * 255) / ((1ul << bits) - 1));
    }
};

// The output is tightly packed, four bytes per pixel with alpha fixed at 255, so dst simply runs
// on from row to row. The image stays owned by the caller.
RgbaImage to_rgba(XImage* img) {
    RgbaImage out;
    out.width = img->width;
    out.height = img->height;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    auto* dst = out.pixels.data();
    const bool fast = img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 &&
                      img->green_mask == 0xFF00 && img->blue_mask == 0xFF &&
                      img->byte_order == LSBFirst;
    if (fast) {
        // The usual 24-bit visual: B, G, R, X in memory.
        for (int y = 0; y < img->height; ++y) {
            // Rows are located through bytes_per_line because the server may pad them. Pixel
            // 0x112233 lies in memory as 33 22 11 and is written as 11 22 33 FF.
            const auto* row = reinterpret_cast<const std::uint8_t*>(img->data) +
                              static_cast<std::size_t>(y) * img->bytes_per_line;
            for (int x = 0; x < img->width; ++x, dst += 4) {
                dst[0] = row[x * 4 + 2];
                dst[1] = row[x * 4 + 1];
                dst[2] = row[x * 4 + 0];
                dst[3] = 255;
            }
        }
        return out;
    }
    Channel r(img->red_mask), g(img->green_mask), b(img->blue_mask);
    for (int y = 0; y < img->height; ++y) {
        for (int x = 0; x < img->width; ++x, dst += 4) {
            // XGetPixel deals with byte order and pixel size, at the cost of a call per pixel.
            unsigned long p = XGetPixel(img, x, y);
            dst[0] = r.read(p);
            dst[1] = g.read(p);
            dst[2] = b.read(p);
            dst[3] = 255;
        }
    }
    return out;
}

// Shared-memory capture; nullopt when the server cannot do it for us (remote display,
// no extension), in which case the caller falls back to XGetImage.
std::optional<RgbaImage> capture_shm(Display* d, Window root, const MonitorInfo& m) {
    if (XShmQueryExtension(d) == False) return std::nullopt;
    int screen = DefaultScreen(d);
    XShmSegmentInfo shm{};
    XImage* img = XShmCreateImage(
        d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
        nullptr, &shm, static_cast<unsigned>(m.size.width), static_cast<unsigned>(m.size.height));
    if (img == nullptr) return std::nullopt;
    // Sized from the image's real row length: 1920 by 1080 at 32 bits is 7680 * 1080 = 8294400
    // bytes.
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(img->bytes_per_line) * img->height,
                       IPC_CREAT | 0600);
    if (shm.shmid < 0) {
        XDestroyImage(img);
        return std::nullopt;
    }
    shm.shmaddr = img->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes away with the last detach, even on a crash.
    shmctl(shm.shmid, IPC_RMID, nullptr);
    // With no attachment made, the removal just requested has already destroyed the segment. The
    // pointer is cleared because XDestroyImage would otherwise try to free the failure value.
    if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
        img->data = nullptr;
        XDestroyImage(img);
        return std::nullopt;
    }
    shm.readOnly = False;
    std::optional<RgbaImage> out;
    ErrorTrap trap(d);
    // XShmAttach merely queues the request. A server that cannot reach the segment, such as one on
    // another machine, answers with an error that shows up in the sync.
    if (XShmAttach(d, &shm) != False && trap.sync(d) == 0) {
        if (XShmGetImage(d, root, img, m.position.x, m.position.y, AllPlanes) != False &&
            trap.sync(d) == 0) {
            // The pixels must be copied out now, while the segment is still mapped.
            out = to_rgba(img);
        }
        XShmDetach(d, &shm);
        // Waits until the server has handled the detach and collects any error while the trap is
        // still in place.
        trap.sync(d);
    }
    shmdt(shm.shmaddr);
    // The data pointed into the shared segment, not the heap, so XDestroyImage must not free it.
    img->data = nullptr;
    XDestroyImage(img);
    return out;
}

}  // namespace

bool x_display_reachable(const std::string& display) {
    return open_display(display).ok();
}

// Positions are in root window coordinates, which capture passes straight on as the origin of its
// rectangle.
util::Result<std::vector<MonitorInfo>> X11Screen::monitors() {
    auto d = open_display(display_);
    if (!d) return d.error();
    Display* dpy = d->get();
    Window root = DefaultRootWindow(dpy);
    std::vector<MonitorInfo> out;
    int event_base = 0, error_base = 0;
    if (XRRQueryExtension(dpy, &event_base, &error_base) != False) {
        int count = 0;
        // True asks for active monitors only. The call can return null, which the loop and the
        // free below both check.
        XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &count);
        for (int i = 0; list != nullptr && i < count; ++i) {
            MonitorInfo m;
            // A monitor without a name atom keeps an empty name.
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
        // A screen without area is left out, so the result can be an empty list rather than an
        // error.
        if (m.size.width > 0 && m.size.height > 0) out.push_back(std::move(m));
    }
    return out;
}

util::Result<RgbaImage> X11Screen::capture(const MonitorInfo& monitor) {
    if (monitor.size.width <= 0 || monitor.size.height <= 0)
        return util::Error("the monitor has no area");
    auto d = open_display(display_);
    if (!d) return d.error();
    Display* dpy = d->get();
    Window root = DefaultRootWindow(dpy);
    // The trap inside capture_shm is gone once it returns, so the one created below can take the
    // mutex.
    if (auto shot = capture_shm(dpy, root, monitor)) return std::move(*shot);

    ErrorTrap trap(dpy);
    XImage* img = XGetImage(dpy, root, monitor.position.x, monitor.position.y,
                            static_cast<unsigned>(monitor.size.width),
                            static_cast<unsigned>(monitor.size.height), AllPlanes, ZPixmap);
    // Synced before the null check so that a protocol error behind a missing image is available
    // for the message.
    int err = trap.sync(dpy);
    if (img == nullptr) {
        return util::Error(err != 0 ? "XGetImage: " + error_text(dpy, err)
                                    : std::string("XGetImage returned nothing"));
    }
    RgbaImage out = to_rgba(img);
    // Here Xlib allocated the pixel data itself, so destroying the image frees it too.
    XDestroyImage(img);
    return out;
}

}  // namespace ruvo::platform
