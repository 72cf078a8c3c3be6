#include "platform/x11/x11_window_titles.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <vector>

#include "platform/x11/x11_display.hpp"

namespace ruvo::platform {
namespace {

// The items of a 32-bit property (CARDINAL, WINDOW) as unsigned longs, which is how Xlib
// hands them over whatever the machine's word size.
std::vector<unsigned long> long_property(Display* d, Window w, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (actual == type && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        }
    }
    if (data != nullptr) XFree(data);
    return items;
}

std::string utf8_property(Display* d, Window w, Atom property, Atom utf8) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, utf8, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (actual == utf8 && format == 8) text.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return text;
}

// WM_NAME in whatever encoding it was set (Latin-1 STRING, COMPOUND_TEXT), as UTF-8.
std::string legacy_name(Display* d, Window w) {
    XTextProperty prop{};
    if (XGetWMName(d, w, &prop) == 0 || prop.value == nullptr) return {};
    std::string text;
    char** list = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && list != nullptr) {
        if (n > 0 && list[0] != nullptr) text = list[0];
        XFreeStringList(list);
    }
    XFree(prop.value);
    return text;
}

std::vector<Window> viewable_children(Display* d, Window root) {
    Window root_out = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    std::vector<Window> out;
    if (XQueryTree(d, root, &root_out, &parent, &children, &n) == 0) return out;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(d, children[i], &attrs) != 0 && attrs.map_state == IsViewable) {
            out.push_back(children[i]);
        }
    }
    if (children != nullptr) XFree(children);
    return out;
}

// The window's title: _NET_WM_NAME, else WM_NAME.
std::string title_of(Display* d, Window w, Atom net_name, Atom utf8) {
    std::string title = utf8_property(d, w, net_name, utf8);
    return title.empty() ? legacy_name(d, w) : title;
}

// The client windows: the window manager's list, or the root's shown children without one.
std::vector<Window> client_windows(Display* d, Window root) {
    const Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    std::vector<Window> windows;
    for (unsigned long w : long_property(d, root, client_list, XA_WINDOW)) windows.push_back(w);
    if (windows.empty()) windows = viewable_children(d, root);
    return windows;
}

struct Atoms {
    Atom wm_pid, net_name, utf8, frame_extents;
};

// Calls visit(display, root, window, owner pid, atoms) for each client window that names the
// process owning it, on a connection of its own. Windows may close while they are read: the
// failed reads just yield nothing.
template <class Visit>
void for_each_client(const std::string& display, Visit visit) {
    auto opened = open_display(display);
    if (!opened) return;
    Display* d = opened->get();
    ErrorTrap trap(d);
    const Window root = DefaultRootWindow(d);
    const Atoms atoms{XInternAtom(d, "_NET_WM_PID", False), XInternAtom(d, "_NET_WM_NAME", False),
                      XInternAtom(d, "UTF8_STRING", False),
                      XInternAtom(d, "_GTK_FRAME_EXTENTS", False)};
    for (Window w : client_windows(d, root)) {
        const auto pid = long_property(d, w, atoms.wm_pid, XA_CARDINAL);
        if (!pid.empty() && pid[0] != 0) visit(d, root, w, pid[0], atoms);
    }
    trap.sync(d);
}

}  // namespace

std::unordered_map<int, std::string> x11_window_titles(const std::string& display) {
    std::unordered_map<int, std::string> titles;
    for_each_client(display, [&](Display* d, Window, Window w, unsigned long pid, const Atoms& a) {
        if (titles.count(static_cast<int>(pid)) != 0) return;
        std::string title = title_of(d, w, a.net_name, a.utf8);
        if (!title.empty()) titles.emplace(static_cast<int>(pid), std::move(title));
    });
    return titles;
}

std::vector<TitledWindow> x11_windows_of(int pid, const std::string& display) {
    std::vector<TitledWindow> out;
    if (pid <= 0) return out;
    for_each_client(display, [&](Display* d, Window root, Window w, unsigned long owner,
                                 const Atoms& a) {
        if (owner != static_cast<unsigned long>(pid)) return;
        XWindowAttributes attrs{};
        Window child = 0;
        int x = 0, y = 0;
        // A window that went away between the two calls is left out.
        if (XGetWindowAttributes(d, w, &attrs) == 0 || attrs.map_state != IsViewable ||
            XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child) == 0)
            return;
        TitledWindow t;
        t.title = title_of(d, w, a.net_name, a.utf8);
        t.window.rect = UiRect{x, y, x + attrs.width, y + attrs.height};
        const auto margins = long_property(d, w, a.frame_extents, XA_CARDINAL);
        if (margins.size() == 4) {
            t.window.margins = UiRect{static_cast<int>(margins[0]), static_cast<int>(margins[2]),
                                      static_cast<int>(margins[1]), static_cast<int>(margins[3])};
        }
        out.push_back(std::move(t));
    });
    return out;
}

}  // namespace ruvo::platform
