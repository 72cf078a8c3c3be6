/*
 * Detects a repaint by comparing the raw pixel bytes of one screen rectangle. arm() stores the
 * rectangle and its bytes, and wait_for_change() polls against them, so arm() has to run before
 * the change is triggered. An empty string stands for a read that gave nothing.
 */
#include "platform/x11/x11_repaint_watch.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <thread>

namespace ruvo::platform {
namespace {

constexpr auto kPollEvery = std::chrono::milliseconds(2);

Display* dpy(void* d) {
    return static_cast<Display*>(d);
}

}  // namespace

X11RepaintWatch::X11RepaintWatch() : display_(XOpenDisplay(nullptr)) {}

X11RepaintWatch::~X11RepaintWatch() {
    if (display_) XCloseDisplay(dpy(display_));
}

std::string X11RepaintWatch::read_area() const {
    Display* d = dpy(display_);
    const Screen* s = DefaultScreenOfDisplay(d);
    // Clipped to the screen: a read outside it fails.
    const int x0 = std::max(0, area_.x), y0 = std::max(0, area_.y);
    // On a 1920-wide screen, x 1900 with width 100 leaves columns 1900 to 1919.
    const int x1 = std::min(WidthOfScreen(s), area_.x + area_.width);
    const int y1 = std::min(HeightOfScreen(s), area_.y + area_.height);
    if (x1 <= x0 || y1 <= y0) return {};
    XImage* im = XGetImage(d, DefaultRootWindow(d), x0, y0, static_cast<unsigned>(x1 - x0),
                           static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (!im) return {};
    std::string out(im->data, static_cast<std::size_t>(im->bytes_per_line) * im->height);
    // Frees the pixel data too, hence the copy first.
    XDestroyImage(im);
    return out;
}

void X11RepaintWatch::arm(const ScreenRect& area) {
    area_ = area;
    before_ = usable() ? read_area() : std::string();
}

bool X11RepaintWatch::wait_for_change(std::chrono::milliseconds limit) {
    // Against an empty baseline, any successful read would count as a change.
    if (!usable() || before_.empty()) return false;
    const auto until = std::chrono::steady_clock::now() + limit;
    // A limit of zero returns false without reading.
    while (std::chrono::steady_clock::now() < until) {
        const std::string now = read_area();
        if (!now.empty() && now != before_) return true;
        std::this_thread::sleep_for(kPollEvery);
    }
    return false;
}

}  // namespace ruvo::platform
