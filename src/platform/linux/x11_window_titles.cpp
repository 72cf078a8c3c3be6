#include "platform/linux/x11_window_titles.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <vector>

#include "platform/linux/x11_display.hpp"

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
    // The length is counted in 32-bit units, so one call reads at most 65536 items. What lies
    // beyond is only counted in `after` and is not fetched.
    if (XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        // Success also covers a property that is missing or has another type, so both type and
        // format are checked before the bytes are read as longs.
        if (actual == type && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            items.assign(values, values + count);
        }
    }
    // Xlib allocates a buffer even for a property of zero length, so freeing depends on the
    // pointer and not on the count.
    if (data != nullptr) XFree(data);
    return items;
}

// For 8-bit data `count` is in bytes, and the text is taken by that length rather than up to a
// null byte. Missing, mistyped and empty properties all give an empty string, which sends title_of
// on to WM_NAME.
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
    // A positive result is the number of characters that could not be converted, with the list
    // still filled. Comparing with >= keeps such a partly converted title and rejects the negative
    // error codes.
    if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && list != nullptr) {
        if (n > 0 && list[0] != nullptr) text = list[0];
        XFreeStringList(list);
    }
    XFree(prop.value);
    return text;
}

// XQueryTree lists children from the bottom of the stack to the top, and that order is kept. A
// child that closed since the query fails the attribute read and is skipped.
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

}  // namespace

std::unordered_map<int, std::string> x11_window_titles(const std::string& display) {
    std::unordered_map<int, std::string> titles;
    auto opened = open_display(display);
    if (!opened) return titles;
    Display* d = opened->get();
    // Windows may close while they are read; the failed reads just yield nothing.
    ErrorTrap trap(d);
    const Window root = DefaultRootWindow(d);
    const Atom client_list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    const Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);

    std::vector<Window> windows;
    for (unsigned long w : long_property(d, root, client_list, XA_WINDOW)) windows.push_back(w);
    if (windows.empty()) windows = viewable_children(d, root);
    for (Window w : windows) {
        const auto pid = long_property(d, w, wm_pid, XA_CARDINAL);
        if (pid.empty() || pid[0] == 0 || titles.count(static_cast<int>(pid[0])) != 0) continue;
        std::string title = utf8_property(d, w, net_name, utf8);
        if (title.empty()) title = legacy_name(d, w);
        if (!title.empty()) titles.emplace(static_cast<int>(pid[0]), std::move(title));
    }
    trap.sync(d);
    return titles;
}

}  // namespace ruvo::platform
