#include "platform/x11/x11_hotkey_service.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>

#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::platform {
namespace {

constexpr const char* kTarget = "ruvo_platform";

// Errors of our own connection are collected while a grab is checked; others go on to
// whichever handler was installed before (GDK's, for its own connection).
std::atomic<Display*> g_checked_display{nullptr};
std::atomic<int> g_grab_error{0};
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
    if (display == g_checked_display.load()) {
        g_grab_error.store(event->error_code);
        return 0;
    }
    return g_previous_handler ? g_previous_handler(display, event) : 0;
}

unsigned int numlock_mask(Display* d) {
    unsigned int mask = 0;
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return Mod2Mask;
    const KeyCode numlock = XKeysymToKeycode(d, XK_Num_Lock);
    for (int mod = 0; mod < 8; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (numlock != 0 && map->modifiermap[mod * map->max_keypermod + k] == numlock)
                mask = 1u << mod;
        }
    }
    XFreeModifiermap(map);
    return mask ? mask : Mod2Mask;
}

}  // namespace

util::Result<Accelerator> parse_accelerator(const std::string& text) {
    Accelerator acc;
    auto parts = util::split(text, '+');
    if (parts.empty()) return util::Error("empty shortcut");
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string part(util::trim(parts[i]));
        const std::string lower = util::ascii_lower(part);
        const bool last = i + 1 == parts.size();
        if (!last) {
            if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" ||
                lower == "control") {
                acc.modifiers |= ControlMask;
            } else if (lower == "shift") {
                acc.modifiers |= ShiftMask;
            } else if (lower == "alt" || lower == "option") {
                acc.modifiers |= Mod1Mask;
            } else if (lower == "super" || lower == "meta" || lower == "cmd" ||
                       lower == "command") {
                acc.modifiers |= Mod4Mask;
            } else {
                return util::Error("unknown modifier '" + part + "' in shortcut '" + text + "'");
            }
            continue;
        }
        if (part.empty()) return util::Error("shortcut '" + text + "' has no key");
        KeySym sym = NoSymbol;
        if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
            sym = XStringToKeysym(lower.c_str());
        } else {
            sym = XStringToKeysym(part.c_str());
            if (sym == NoSymbol) sym = XStringToKeysym(lower.c_str());
        }
        if (sym == NoSymbol)
            return util::Error("unknown key '" + part + "' in shortcut '" + text + "'");
        acc.keysym = sym;
    }
    return acc;
}

struct X11HotkeyService::Impl {
    struct Binding {
        KeyCode code = 0;
        unsigned int modifiers = 0;
        std::function<void(bool)> handler;
        bool down = false;
    };

    std::mutex mu;  // the connection and the bindings
    Display* display = nullptr;
    int wake_fd = -1;
    unsigned int ignored_mods = 0;  // lock keys
    std::vector<Binding> bindings;
    std::jthread thread;

    ~Impl() {
        if (thread.joinable()) {
            thread.request_stop();
            std::uint64_t one = 1;
            (void)!write(wake_fd, &one, sizeof one);
            thread.join();
        }
        if (display) {
            Window root = DefaultRootWindow(display);
            for (const auto& b : bindings) {
                for (unsigned int extra : lock_variants())
                    XUngrabKey(display, b.code, b.modifiers | extra, root);
            }
            XCloseDisplay(display);
        }
        if (wake_fd >= 0) close(wake_fd);
    }

    std::vector<unsigned int> lock_variants() const {
        return {0u, LockMask, ignored_mods, LockMask | ignored_mods};
    }

    void loop(std::stop_token stop) {
        const int xfd = ConnectionNumber(display);
        while (!stop.stop_requested()) {
            // Events may already wait in Xlib's queue (read during a registration's sync),
            // where poll cannot see them: handle the queue first, then wait.
            dispatch();
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) {
                std::uint64_t n = 0;
                (void)!read(wake_fd, &n, sizeof n);
            }
        }
    }

    void dispatch() {
        std::vector<std::pair<std::function<void(bool)>, bool>> calls;
        {
            std::lock_guard lock(mu);
            while (XPending(display) > 0) {
                XEvent ev;
                XNextEvent(display, &ev);
                if (ev.type != KeyPress && ev.type != KeyRelease) continue;
                const bool press = ev.type == KeyPress;
                const unsigned int state = ev.xkey.state & ~(LockMask | ignored_mods);
                for (auto& b : bindings) {
                    if (b.code != ev.xkey.keycode) continue;
                    if (press) {
                        // A held key repeats its press: report the first only.
                        if (b.down || state != b.modifiers) continue;
                        b.down = true;
                    } else {
                        if (!b.down) continue;
                        b.down = false;
                    }
                    calls.emplace_back(b.handler, press);
                }
            }
        }
        for (auto& [handler, pressed] : calls) handler(pressed);
    }
};

X11HotkeyService::X11HotkeyService() : impl_(std::make_unique<Impl>()) {}

X11HotkeyService::~X11HotkeyService() = default;

util::Result<void> X11HotkeyService::register_hotkey(const std::string& accelerator,
                                                     std::function<void(bool pressed)> handler) {
    auto acc = parse_accelerator(accelerator);
    if (!acc) return acc.error();

    std::lock_guard lock(impl_->mu);
    if (!impl_->display) {
        impl_->display = XOpenDisplay(nullptr);
        if (!impl_->display) return util::Error("global shortcuts need a display");
        impl_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        impl_->ignored_mods = numlock_mask(impl_->display);
        // Without this, a held key sends release/press pairs and would toggle on and off.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(impl_->display, True, &supported);
    }
    Display* d = impl_->display;
    const KeyCode code = XKeysymToKeycode(d, static_cast<KeySym>(acc->keysym));
    if (code == 0) return util::Error("no key on this keyboard for '" + accelerator + "'");
    Window root = DefaultRootWindow(d);

    // The grab fails asynchronously (BadAccess when another client holds it): sync and look.
    XSync(d, False);
    g_grab_error.store(0);
    g_checked_display.store(d);
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    if (previous != on_x_error) g_previous_handler = previous;
    for (unsigned int extra : impl_->lock_variants()) {
        XGrabKey(d, code, acc->modifiers | extra, root, True, GrabModeAsync, GrabModeAsync);
    }
    XSync(d, False);
    const int error = g_grab_error.load();
    XSetErrorHandler(previous);
    g_checked_display.store(nullptr);

    if (error != 0) {
        for (unsigned int extra : impl_->lock_variants())
            XUngrabKey(d, code, acc->modifiers | extra, root);
        XSync(d, False);
        util::log_debug(kTarget, "key grab refused",
                        {{"shortcut", accelerator}, {"x_error", std::to_string(error)}});
        return util::Error("the shortcut " + accelerator + " is already taken by another program");
    }

    impl_->bindings.push_back({code, acc->modifiers, std::move(handler), false});
    if (!impl_->thread.joinable()) {
        impl_->thread =
            std::jthread([impl = impl_.get()](std::stop_token stop) { impl->loop(stop); });
    } else {
        std::uint64_t one = 1;
        (void)!write(impl_->wake_fd, &one, sizeof one);
    }
    return {};
}

}  // namespace ruvo::platform
