#include "platform/x11/x11_input_synth.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>
extern "C" {
#include <xdo.h>
}

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/x11/x11_display.hpp"

namespace ruvo::platform {
namespace {

// Pause between synthetic keystrokes, so that slow clients keep up.
constexpr useconds_t kKeyDelayUs = 4'000;
// One wheel notch is one button click on X11; a runaway amount must not lock the pointer.
constexpr int kMaxNotches = 1'000;

struct KeyAlias {
    std::string_view name;
    std::string_view keysym;
};

constexpr std::array kKeysyms{
    KeyAlias{"control", "Control_L"},
    KeyAlias{"alt", "Alt_L"},
    KeyAlias{"shift", "Shift_L"},
    KeyAlias{"super", "Super_L"},
    KeyAlias{"enter", "Return"},
    KeyAlias{"tab", "Tab"},
    KeyAlias{"escape", "Escape"},
    KeyAlias{"space", "space"},
    KeyAlias{"backspace", "BackSpace"},
    KeyAlias{"delete", "Delete"},
    KeyAlias{"up", "Up"},
    KeyAlias{"down", "Down"},
    KeyAlias{"left", "Left"},
    KeyAlias{"right", "Right"},
    KeyAlias{"home", "Home"},
    KeyAlias{"end", "End"},
    KeyAlias{"pageup", "Prior"},
    KeyAlias{"pagedown", "Next"},
};

// The one code point of a UTF-8 character, or -1.
long single_code_point(std::string_view s) {
    if (s.empty()) return -1;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    std::size_t len = b(0) < 0x80           ? 1
                      : (b(0) >> 5) == 0x6  ? 2
                      : (b(0) >> 4) == 0xE  ? 3
                      : (b(0) >> 3) == 0x1E ? 4
                                            : 0;
    if (len == 0 || len != s.size()) return -1;
    long cp = len == 1 ? b(0) : len == 2 ? (b(0) & 0x1F) : len == 3 ? (b(0) & 0x0F) : (b(0) & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    return cp;
}

int button_number(MouseButton b) {
    switch (b) {
        case MouseButton::Left:
            return 1;
        case MouseButton::Middle:
            return 2;
        case MouseButton::Right:
            return 3;
    }
    return 1;
}

util::Result<void> check(int rc, const char* what) {
    if (rc == XDO_SUCCESS) return {};
    return util::Error(std::string("the X server did not accept the ") + what);
}

// The keysym that types one code point.
KeySym keysym_for_code_point(long cp) {
    if (cp == '\n') return XStringToKeysym("Return");
    if (cp == '\t') return XStringToKeysym("Tab");
    if (cp < 0x100) return static_cast<KeySym>(cp);
    return static_cast<KeySym>(0x01000000 | cp);
}

std::vector<long> code_points(std::string_view text) {
    std::vector<long> out;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t len = b < 0x80           ? 1
                          : (b >> 5) == 0x6  ? 2
                          : (b >> 4) == 0xE  ? 3
                          : (b >> 3) == 0x1E ? 4
                                             : 1;
        len = std::min(len, text.size() - i);
        long cp = single_code_point(text.substr(i, len));
        out.push_back(cp < 0 ? 0xFFFD : cp);
        i += len;
    }
    return out;
}

// The keyboard in its plain state while text is typed: the first layout group, which the
// keycodes are looked up in, and Caps Lock off, which would turn the case of every letter
// (also on the spare keycodes). The user's group and Caps Lock come back afterwards. Each
// key event carries the state it was sent in, so nothing waits for the clients.
class PlainKeyboard {
  public:
    explicit PlainKeyboard(Display* dpy) : dpy_(dpy) {
        XkbStateRec state{};
        if (XkbGetState(dpy_, XkbUseCoreKbd, &state) != Success) return;
        group_ = state.locked_group;
        caps_ = (state.locked_mods & LockMask) != 0;
        if (group_ != 0) XkbLockGroup(dpy_, XkbUseCoreKbd, 0);
        if (caps_) XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, 0);
        XSync(dpy_, False);
    }
    ~PlainKeyboard() {
        if (group_ != 0) XkbLockGroup(dpy_, XkbUseCoreKbd, static_cast<unsigned>(group_));
        if (caps_) XkbLockModifiers(dpy_, XkbUseCoreKbd, LockMask, LockMask);
        XSync(dpy_, False);
    }
    PlainKeyboard(const PlainKeyboard&) = delete;
    PlainKeyboard& operator=(const PlainKeyboard&) = delete;

  private:
    Display* dpy_;
    int group_ = 0;
    bool caps_ = false;
};

// Types text through XTest whatever the keyboard layout: characters the first layout group
// lacks are bound to spare keycodes for a whole run of keystrokes (all at once, so that a
// keycode never changes meaning between two keystrokes a client has still to read), then
// cleared again. A key with one group types the same in every group.
util::Result<void> type_unicode(Display* dpy, std::string_view text) {
    int min_kc = 0, max_kc = 0;
    XDisplayKeycodes(dpy, &min_kc, &max_kc);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    if (map == nullptr || per < 2) {
        if (map != nullptr) XFree(map);
        return util::Error("the keyboard mapping could not be read");
    }
    struct Stroke {
        KeyCode code;
        bool shift;
    };
    std::vector<int> spares;
    for (int kc = max_kc; kc >= min_kc; --kc) {
        bool empty = true;
        for (int j = 0; j < per; ++j) empty = empty && map[(kc - min_kc) * per + j] == NoSymbol;
        if (empty) spares.push_back(kc);
    }
    auto find = [&](KeySym sym) -> std::optional<Stroke> {
        for (int kc = min_kc; kc <= max_kc; ++kc) {
            const KeySym* row = &map[(kc - min_kc) * per];
            if (row[0] == sym) return Stroke{static_cast<KeyCode>(kc), false};
            if (row[1] == sym) return Stroke{static_cast<KeyCode>(kc), true};
        }
        return std::nullopt;
    };
    KeyCode shift = XKeysymToKeycode(dpy, XStringToKeysym("Shift_L"));
    auto pts = code_points(text);
    PlainKeyboard plain(dpy);
    util::Result<void> outcome;
    std::size_t i = 0;
    while (i < pts.size() && outcome) {
        // One run: as many characters as the spare keycodes can carry.
        std::vector<Stroke> strokes;
        std::vector<std::pair<int, KeySym>> bound;
        for (; i < pts.size(); ++i) {
            KeySym sym = keysym_for_code_point(pts[i]);
            if (auto s = find(sym)) {
                strokes.push_back(*s);
                continue;
            }
            auto it = std::find_if(bound.begin(), bound.end(),
                                   [&](const auto& b) { return b.second == sym; });
            if (it != bound.end()) {
                strokes.push_back({static_cast<KeyCode>(it->first), false});
                continue;
            }
            if (bound.size() == spares.size()) break;
            bound.emplace_back(spares[bound.size()], sym);
            strokes.push_back({static_cast<KeyCode>(bound.back().first), false});
        }
        if (strokes.empty()) {
            outcome = util::Error("no spare keycode to type with");
            break;
        }
        for (auto& [kc, sym] : bound) {
            KeySym pair[2] = {sym, sym};
            XChangeKeyboardMapping(dpy, kc, 2, pair, 1);
        }
        XSync(dpy, False);
        // Clients reload their keymap on the mapping notice before the first keystroke.
        if (!bound.empty()) usleep(50'000);
        for (const auto& s : strokes) {
            if (s.shift && shift != 0) XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
            bool ok = XTestFakeKeyEvent(dpy, s.code, True, CurrentTime) != 0 &&
                      XTestFakeKeyEvent(dpy, s.code, False, CurrentTime) != 0;
            if (s.shift && shift != 0) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
            XSync(dpy, False);
            usleep(kKeyDelayUs);
            if (!ok) {
                outcome = util::Error("the X server did not accept the keystrokes");
                break;
            }
        }
        if (!bound.empty()) {
            usleep(50'000);  // the last keystrokes are read with the mapping they were sent with
            for (auto& [kc, sym] : bound) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(dpy, kc, 2, none, 1);
            }
            XSync(dpy, False);
        }
    }
    XFree(map);
    return outcome;
}

// The top-level window (a child of the root) that holds `w`, or None.
Window top_level_of(Display* dpy, Window w) {
    const Window root = DefaultRootWindow(dpy);
    for (int hops = 0; w != None && w != root && hops < 64; ++hops) {
        Window r = None, parent = None;
        Window* kids = nullptr;
        unsigned n = 0;
        if (XQueryTree(dpy, w, &r, &parent, &kids, &n) == 0) return None;
        if (kids != nullptr) XFree(kids);
        if (parent == root) return w;
        w = parent;
    }
    return None;
}

bool has_wm_state(Display* dpy, Window w) {
    const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(dpy, w, wm_state, 0, 2, False, AnyPropertyType, &type,
                                          &format, &items, &after, &data) == Success &&
                       type != None;
    if (data != nullptr) XFree(data);
    return found;
}

// Whether `w` or a window below it (down to a few levels: some window managers frame a
// client twice) carries WM_STATE, the mark of a client the window manager manages.
bool holds_managed_client(Display* dpy, Window w, int levels) {
    if (has_wm_state(dpy, w)) return true;
    if (levels == 0) return false;
    Window r = None, parent = None;
    Window* kids = nullptr;
    unsigned n = 0;
    bool managed = false;
    if (XQueryTree(dpy, w, &r, &parent, &kids, &n) != 0) {
        for (unsigned i = 0; i < n && !managed; ++i)
            managed = holds_managed_client(dpy, kids[i], levels - 1);
    }
    if (kids != nullptr) XFree(kids);
    return managed;
}

// A program's menus and tooltips say whose they are (_NET_WM_PID); the window manager's own
// override-redirect windows (its guard window covers the whole screen) do not.
bool names_its_process(Display* dpy, Window w) {
    const Atom pid = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool named = XGetWindowProperty(dpy, w, pid, 0, 1, False, XA_CARDINAL, &type, &format,
                                          &items, &after, &data) == Success &&
                       type == XA_CARDINAL && items == 1;
    if (data != nullptr) XFree(data);
    return named;
}

// A window an X11 program shows, viewable and on the screen: a managed client (in its
// frame), or a menu or tooltip of one (override-redirect, naming its process).
bool is_x11_program_window(Display* dpy, Window top) {
    XWindowAttributes a{};
    if (top == None || XGetWindowAttributes(dpy, top, &a) == 0) return false;
    if (a.map_state != IsViewable || a.width <= 1 || a.height <= 1) return false;
    if (a.x + a.width <= 0 || a.y + a.height <= 0) return false;
    if (holds_managed_client(dpy, top, 3)) return true;
    return a.override_redirect && names_its_process(dpy, top);
}

// Whether the pointer is over a window of an X11 program; the error says where it is.
util::Result<void> pointer_on_x11_window(Display* dpy) {
    Window root = None, child = None;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    ErrorTrap trap(dpy);
    if (XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &x, &y, &wx, &wy, &mask) == 0)
        return util::Error("the pointer is not on this X screen");
    const bool x11 = child != None && is_x11_program_window(dpy, child);
    trap.sync(dpy);
    if (x11) return {};
    return util::Error("nothing X11 is under the pointer at (" + std::to_string(x) + ", " +
                       std::to_string(y) +
                       "): X11 input reaches only X11 (XWayland) windows in this Wayland "
                       "session; for other windows use read_ui with click_ui / type_into_ui");
}

// Whether the keyboard focus is on a window of an X11 program.
util::Result<void> focus_on_x11_window(Display* dpy) {
    Window focus = None;
    int revert = 0;
    ErrorTrap trap(dpy);
    XGetInputFocus(dpy, &focus, &revert);
    const bool x11 = focus != None && focus != PointerRoot &&
                     is_x11_program_window(dpy, top_level_of(dpy, focus));
    trap.sync(dpy);
    if (x11) return {};
    return util::Error(
        "the keyboard focus is not on an X11 window: X11 input reaches only X11 (XWayland) "
        "windows in this Wayland session; for other windows use read_ui with type_into_ui");
}

class XdoSession final : public InputSession {
  public:
    XdoSession(xdo_t* xdo, X11Reach reach) : xdo_(xdo), reach_(reach) {}
    ~XdoSession() override {
        for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
            xdo_send_keysequence_window_up(xdo_, CURRENTWINDOW, it->c_str(), 0);
        }
        if (xdo_->xdpy != nullptr) XFlush(xdo_->xdpy);
        xdo_free(xdo_);
    }

    util::Result<PhysicalPoint> cursor_position() override {
        // Over other windows the X server does not see the pointer: its idea of where it is
        // would be a stale one.
        if (auto r = reach_pointer(); !r) return r.error();
        int x = 0, y = 0, screen = 0;
        if (xdo_get_mouse_location(xdo_, &x, &y, &screen) != XDO_SUCCESS)
            return util::Error("the pointer position could not be read");
        return PhysicalPoint{x, y};
    }

    util::Result<void> move_to(int x, int y) override {
        auto r = check(xdo_move_mouse(xdo_, x, y, 0), "pointer move");
        XSync(xdo_->xdpy, False);
        // The X pointer moves, but the one on the screen only while it is over X11 windows.
        if (r) r = reach_pointer();
        return r;
    }

    util::Result<void> click(MouseButton button) override {
        if (auto reach = reach_pointer(); !reach) return reach;
        auto r = check(xdo_click_window(xdo_, CURRENTWINDOW, button_number(button)), "click");
        XSync(xdo_->xdpy, False);
        return r;
    }

    util::Result<void> type_text(std::string_view text) override {
        if (auto reach = reach_focus(); !reach) return reach;
        return type_unicode(xdo_->xdpy, text);
    }

    util::Result<void> key_down(const SynthKey& key) override {
        std::string name = keysym_name_for(key);
        if (name.empty()) return util::Error("no key for '" + key.name + "'");
        if (auto reach = reach_focus(); !reach) return reach;
        auto r =
            check(xdo_send_keysequence_window_down(xdo_, CURRENTWINDOW, name.c_str(), kKeyDelayUs),
                  "key press");
        XSync(xdo_->xdpy, False);
        if (r) held_.push_back(name);
        return r;
    }

    util::Result<void> key_up(const SynthKey& key) override {
        std::string name = keysym_name_for(key);
        if (name.empty()) return util::Error("no key for '" + key.name + "'");
        auto r =
            check(xdo_send_keysequence_window_up(xdo_, CURRENTWINDOW, name.c_str(), kKeyDelayUs),
                  "key release");
        XSync(xdo_->xdpy, False);
        if (r) {
            auto it = std::find(held_.rbegin(), held_.rend(), name);
            if (it != held_.rend()) held_.erase(std::next(it).base());
        }
        return r;
    }

    util::Result<void> scroll(int vertical, int horizontal) override {
        if (auto reach = reach_pointer(); !reach) return reach;
        // Buttons 4/5 scroll up/down, 6/7 left/right.
        auto wheel = [&](int notches, int negative_button,
                         int positive_button) -> util::Result<void> {
            int button = notches < 0 ? negative_button : positive_button;
            long count = std::min<long>(std::labs(static_cast<long>(notches)), kMaxNotches);
            for (long i = 0; i < count; ++i) {
                if (auto r = check(xdo_click_window(xdo_, CURRENTWINDOW, button), "wheel event");
                    !r)
                    return r;
            }
            return {};
        };
        auto r = wheel(vertical, 4, 5);
        if (r) r = wheel(horizontal, 6, 7);
        XSync(xdo_->xdpy, False);
        return r;
    }

  private:
    util::Result<void> reach_pointer() {
        if (reach_ == X11Reach::AllWindows) return {};
        return pointer_on_x11_window(xdo_->xdpy);
    }
    util::Result<void> reach_focus() {
        if (reach_ == X11Reach::AllWindows) return {};
        return focus_on_x11_window(xdo_->xdpy);
    }

    xdo_t* xdo_;
    X11Reach reach_;
    std::vector<std::string> held_;
};

}  // namespace

std::string keysym_name_for(const SynthKey& key) {
    if (!key.is_character) {
        for (const auto& k : kKeysyms) {
            if (key.name == k.name) return std::string(k.keysym);
        }
        if (key.name.size() >= 2 && key.name[0] == 'f') return "F" + key.name.substr(1);
        return {};
    }
    long cp = single_code_point(key.name);
    if (cp < 0x20 || cp == 0x7F) return {};
    // Latin-1 keysyms equal their code points and have static names. Everything else is
    // named by its Unicode keysym "U+hex", written here: for those Xlib returns a string it
    // allocates and nobody may free, one leak per key.
    if (cp < 0x100) {
        if (const char* name = XKeysymToString(static_cast<KeySym>(cp))) return name;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "U%04lX", cp);
    return buf;
}

util::Result<std::unique_ptr<InputSession>> X11InputSynth::open() {
    xdo_t* xdo = xdo_new(display_.empty() ? nullptr : display_.c_str());
    if (xdo == nullptr) return util::Error("cannot open the X display");
    return std::unique_ptr<InputSession>(new XdoSession(xdo, reach_));
}

}  // namespace ruvo::platform
