#pragma once
// A virtual screen with a compositing manager running on it, as the pet meets on a desktop.
// Include it last: Xlib defines macros (None, Bool) that clash with names in other headers.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

#include "desktop_support.hpp"

namespace ruvo::testing {

struct Composited {
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;
    VirtualScreen screen{kWidth, kHeight};
    std::unique_ptr<Display, int (*)(Display*)> display{XOpenDisplay(screen.name().c_str()),
                                                        XCloseDisplay};
    ChildProcess compositor{"/usr/bin/xcompmgr", {}, screen.env(), "/"};

    // The compositor holds its selection: windows are drawn by it from now on.
    bool ready() {
        return display && eventually([&] {
                   return XGetSelectionOwner(display.get(),
                                             XInternAtom(display.get(), "_NET_WM_CM_S0", False)) !=
                          0;
               });
    }

    // A desktop background picture (a 16x16 tile of two colours), published as desktops do
    // for compositors.
    void publish_background(unsigned long a = 0x3060A0, unsigned long b = 0xE0D040) {
        Display* d = display.get();
        const Window root = DefaultRootWindow(d);
        const Pixmap tile = XCreatePixmap(d, root, 16, 16, 24);
        GC gc = XCreateGC(d, tile, 0, nullptr);
        XSetForeground(d, gc, a);
        XFillRectangle(d, tile, gc, 0, 0, 16, 16);
        XSetForeground(d, gc, b);
        XFillRectangle(d, tile, gc, 0, 0, 8, 8);
        XFillRectangle(d, tile, gc, 8, 8, 8, 8);
        XFreeGC(d, gc);
        XSetWindowBackgroundPixmap(d, root, tile);
        XClearWindow(d, root);
        XChangeProperty(d, root, XInternAtom(d, "_XROOTPMAP_ID", False), XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&tile), 1);
        XSync(d, False);
    }
};

}  // namespace ruvo::testing
