#pragma once
// A virtual screen with a compositing manager running on it, as the pet meets on a desktop.
// Include it last: Xlib defines macros (None, Bool) that clash with names in other headers.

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
};

}  // namespace ruvo::testing
