#include "platform/x11/x11_display.hpp"

namespace ruvo::platform {
namespace {

std::mutex g_handler_mu;
XErrorHandler g_previous = nullptr;
Display* g_watched = nullptr;
int g_last_error = 0;

int on_x_error(Display* d, XErrorEvent* e) {
    if (d == g_watched) {
        g_last_error = e->error_code;
        return 0;
    }
    return g_previous != nullptr ? g_previous(d, e) : 0;
}

}  // namespace

util::Result<DisplayPtr> open_display(const std::string& name) {
    Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (d == nullptr) {
        return util::Error("cannot open display " +
                           (name.empty() ? std::string("(DISPLAY not reachable)") : name));
    }
    return DisplayPtr(d);
}

ErrorTrap::ErrorTrap(Display* d) : lock_(g_handler_mu) {
    g_watched = d;
    g_last_error = 0;
    g_previous = XSetErrorHandler(on_x_error);
}

ErrorTrap::~ErrorTrap() {
    XSetErrorHandler(g_previous);
    g_watched = nullptr;
}

int ErrorTrap::sync(Display* d) {
    XSync(d, False);
    int e = g_last_error;
    g_last_error = 0;
    return e;
}

std::string error_text(Display* d, int code) {
    char buf[128] = {0};
    XGetErrorText(d, code, buf, sizeof buf);
    return buf;
}

}  // namespace ruvo::platform
