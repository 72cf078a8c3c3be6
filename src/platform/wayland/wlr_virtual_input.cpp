/*
 * Sends synthetic pointer and keyboard input to compositors with the wlroots virtual pointer and
 * virtual keyboard protocols. WlrVirtualInput::open makes a session and runs connect(), which has
 * to succeed before any input call, as those use the devices unchecked. Keys and text become
 * keysyms; press() finds each a keycode in a keymap generated here, and send_key() sends it with
 * the resulting modifiers. Input calls that send something end in sync(), which brings errors
 * back. The last pointer position is kept in the owner, under its mutex, so it outlasts a session.
 */
#include "platform/wayland/wlr_virtual_input.hpp"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/wayland/key_symbols.hpp"
#include "platform/wayland/wayland_outputs.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace ruvo::platform {

namespace {

// Filled by on_global for both a session and offered(). A null pointer means the compositor did
// not announce that global; whoever fills the struct destroys the proxies.
struct Globals {
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* pointers = nullptr;
    std::uint32_t pointers_version = 0;
    zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
    auto* g = static_cast<Globals*>(data);
    // With several seats the first one announced is used.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && g->seat == nullptr) {
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        // The bound version is remembered because scroll() picks its request by it.
        g->pointers_version = std::min<uint32_t>(version, 2);
        g->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_virtual_pointer_manager_v1_interface, g->pointers_version));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        g->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistry = {on_global, on_global_remove};

// The protocols want 32-bit millisecond timestamps. The steady clock does not jump when the system
// time is set; the value wraps round after about 49 days.
std::uint32_t now_ms() {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The modifiers' keysyms and the xkb modifier each sets.
const std::map<std::uint32_t, const char*> kModifiers = {
    {XKB_KEY_Control_L, "Control"},
    {XKB_KEY_Shift_L, "Shift"},
    {XKB_KEY_Alt_L, "Mod1"},
    {XKB_KEY_Super_L, "Mod4"},
};

// The first key is xkb keycode 9, which goes over the wire as 9 - 8 = 1.
constexpr std::uint32_t kFirstKeycode = 9;  // xkb keycode = evdev code + 8
// The range 9 to 255 gives 247 keys, the limit at which ensure_key starts the keymap over.
constexpr std::uint32_t kLastKeycode = 255;

// A keymap with one key per keysym, so that any character is one key press away whatever the
// user's layout.
std::string keymap_text(const std::vector<std::uint32_t>& syms) {
    std::string codes, symbols;
    for (std::size_t i = 0; i < syms.size(); ++i) {
        // The position in `syms` decides the keycode, the same rule code_of uses. With Control_L
        // first, this yields "<K9> = 9;", "key <K9> { [ Control_L ] };" and "modifier_map Control
        // { <K9> };".
        const std::string key = "<K" + std::to_string(kFirstKeycode + i) + ">";
        codes += "    " + key + " = " + std::to_string(kFirstKeycode + i) + ";\n";
        char name[64];
        xkb_keysym_get_name(syms[i], name, sizeof(name));
        // The key has a single level, so holding Shift does not change its symbol: "a" and "A" are
        // two keys.
        symbols += "    key " + key + " { [ " + name + " ] };\n";
        // The modifier map ties the key to its modifier, which is what state_ reports once the key
        // is down.
        if (auto m = kModifiers.find(syms[i]); m != kModifiers.end())
            symbols += "    modifier_map " + std::string(m->second) + " { " + key + " };\n";
    }
    return "xkb_keymap {\n  xkb_keycodes \"ruvo\" {\n    minimum = 8;\n    maximum = 255;\n" +
           codes +
           "  };\n  xkb_types \"ruvo\" { include \"complete\" };\n"
           "  xkb_compatibility \"ruvo\" { include \"complete\" };\n"
           "  xkb_symbols \"ruvo\" {\n" +
           symbols + "  };\n};\n";
}

}  // namespace

// One connection with one virtual pointer and one virtual keyboard. It keeps syms_, state_ and the
// compositor's keymap in step: the three change together in send_keymap. It refers to its owner,
// which must outlive it.
class WlrInputSession final : public InputSession {
  public:
    WlrInputSession(WlrVirtualInput& owner) : owner_(owner) {}
    // connect() may have stopped at any step, so each member is checked before it is released.
    ~WlrInputSession() override {
        if (keyboard_ != nullptr) {
            // Keys still held are let go, last pressed first, so that the desktop is not left with
            // Control down. send_key needs state_, which exists once a keymap has been sent.
            if (state_ != nullptr)
                for (auto it = held_.rbegin(); it != held_.rend(); ++it)
                    send_key(code_of(*it), false);
            zwp_virtual_keyboard_v1_destroy(keyboard_);
        }
        if (pointer_ != nullptr) zwlr_virtual_pointer_v1_destroy(pointer_);
        if (globals_.pointers != nullptr)
            zwlr_virtual_pointer_manager_v1_destroy(globals_.pointers);
        if (globals_.keyboards != nullptr)
            zwp_virtual_keyboard_manager_v1_destroy(globals_.keyboards);
        if (globals_.seat != nullptr) wl_seat_destroy(globals_.seat);
        if (registry_ != nullptr) wl_registry_destroy(registry_);
        if (display_ != nullptr) {
            // Disconnecting does not send what is still buffered; the round trip delivers the key
            // releases and destroy requests first.
            wl_display_roundtrip(display_);
            wl_display_disconnect(display_);
        }
        if (state_ != nullptr) xkb_state_unref(state_);
        if (context_ != nullptr) xkb_context_unref(context_);
    }

    util::Result<void> connect() {
        display_ = wl_display_connect(nullptr);
        if (display_ == nullptr) return util::Error("no Wayland compositor answers");
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &kRegistry, &globals_);
        // This round trip fills globals_, so the checks for missing globals can only come after
        // it.
        if (wl_display_roundtrip(display_) < 0)
            return util::Error("the compositor closed the connection");
        if (globals_.seat == nullptr) return util::Error("the compositor has no seat");
        if (globals_.pointers == nullptr || globals_.keyboards == nullptr)
            return util::Error(
                "this compositor offers no virtual pointer and keyboard (wlroots protocols)");
        // The layout is read once, and move_to maps points with this copy for the rest of the
        // session.
        auto layout = wayland_layout(display_);
        if (!layout || layout->empty()) return util::Error("the compositor shows no output");
        layout_ = std::move(*layout);
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals_.pointers,
                                                                          globals_.seat);
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals_.keyboards,
                                                                            globals_.seat);
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (context_ == nullptr) return util::Error("cannot make a keymap");
        // Every named key and ASCII character has a key from the start, so that a key combination
        // rarely needs a new keymap while its modifiers are held.
        syms_ = common_keysyms();
        // The keyboard needs a keymap before its first key request, or the compositor raises a
        // protocol error. keyboard_ and context_ must exist by now.
        if (auto r = send_keymap(syms_); !r) return r;
        if (auto r = sync("the compositor refused the virtual devices"); !r) return r;
        // The compositor sets a new device up as it comes to it, and a busy one may lose the
        // first events sent meanwhile: a still motion, given a moment, goes first.
        zwlr_virtual_pointer_v1_motion(pointer_, now_ms(), wl_fixed_from_int(0),
                                       wl_fixed_from_int(0));
        zwlr_virtual_pointer_v1_frame(pointer_);
        if (auto r = sync("the compositor dropped the pointer"); !r) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return {};
    }

    // The protocol only sends motion and reports no position back, so this is the last point
    // move_to reached, in any session of the same owner.
    util::Result<PhysicalPoint> cursor_position() override {
        std::lock_guard lock(owner_.mu_);
        if (!owner_.last_pointer_)
            return util::Error(
                "this desktop does not tell where the pointer is until RUVO has moved it; move "
                "it first");
        return *owner_.last_pointer_;
    }

    util::Result<void> move_to(int x, int y) override {
        // Desktop points are the first output's pixels; the pointer moves over the layout's
        // logical units, which differ from them at an output scale other than 1.
        const auto motion = layout_motion(layout_, x, y);
        if (!motion)
            return util::Error("(" + std::to_string(x) + ", " + std::to_string(y) +
                               ") is outside the screen");
        // The compositor takes the position as a fraction of the extent: x out of x_extent, y out
        // of y_extent.
        zwlr_virtual_pointer_v1_motion_absolute(pointer_, now_ms(), motion->x, motion->y,
                                                motion->x_extent, motion->y_extent);
        zwlr_virtual_pointer_v1_frame(pointer_);
        if (auto r = sync("the compositor dropped the pointer"); !r) return r;
        // The position is recorded only after the compositor has taken the motion, so a failed
        // move leaves the old one. The lock is not held during the round trip.
        std::lock_guard lock(owner_.mu_);
        owner_.last_pointer_ = PhysicalPoint{x, y};
        return {};
    }

    util::Result<void> click(MouseButton button) override {
        const std::uint32_t code = button_code(button);
        // Press and release each get a frame of their own, as a frame groups events that belong
        // together and these are two separate steps.
        zwlr_virtual_pointer_v1_button(pointer_, now_ms(), code, WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(pointer_);
        zwlr_virtual_pointer_v1_button(pointer_, now_ms(), code, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer_);
        return sync("the compositor dropped the pointer");
    }

    util::Result<void> scroll(int vertical, int horizontal) override {
        const auto send = [&](std::uint32_t axis, int notches) {
            // A direction without notches sends nothing, so scroll(0, 0) is just a round trip.
            if (notches == 0) return;
            // Each notch counts as 15 units of scroll distance: 2 notches give 30, and -1 gives
            // -15. The sign is passed on as it is.
            const wl_fixed_t value = wl_fixed_from_int(notches * 15);
            zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
            // With version 2 the notch count goes along with the distance; with version 1 only the
            // distance is sent.
            if (globals_.pointers_version >= 2)
                zwlr_virtual_pointer_v1_axis_discrete(pointer_, now_ms(), axis, value, notches);
            else
                zwlr_virtual_pointer_v1_axis(pointer_, now_ms(), axis, value);
            zwlr_virtual_pointer_v1_frame(pointer_);
        };
        send(WL_POINTER_AXIS_VERTICAL_SCROLL, vertical);
        send(WL_POINTER_AXIS_HORIZONTAL_SCROLL, horizontal);
        return sync("the compositor dropped the pointer");
    }

    util::Result<void> type_text(std::string_view text) override {
        // The whole text is converted before the first press, so text that cannot be converted
        // types nothing at all.
        auto syms = keysyms_of_text(text);
        if (!syms) return syms.error();
        // Each character is released before the next is pressed, so "aa" gives two separate
        // presses. A failure part way leaves the earlier characters typed.
        for (std::uint32_t sym : *syms) {
            if (auto r = press(sym, true); !r) return r;
            if (auto r = press(sym, false); !r) return r;
        }
        return sync("the compositor dropped the keyboard");
    }

    // The key stays in held_ until key_up or the end of the session, so keys and text sent in
    // between are combined with it.
    util::Result<void> key_down(const SynthKey& key) override {
        auto sym = keysym_of(key);
        if (!sym) return util::Error("no key is named '" + key.name + "'");
        if (auto r = press(*sym, true); !r) return r;
        return sync("the compositor dropped the keyboard");
    }

    // Letting go of a key that has no place in the keymap and is not held is no error: press()
    // ignores it.
    util::Result<void> key_up(const SynthKey& key) override {
        auto sym = keysym_of(key);
        if (!sym) return util::Error("no key is named '" + key.name + "'");
        if (auto r = press(*sym, false); !r) return r;
        return sync("the compositor dropped the keyboard");
    }

  private:
    // `sym` must be in syms_: one that is missing would give the code just past the last key. The
    // symbol at index 3 has code 9 + 3 = 12.
    std::uint32_t code_of(std::uint32_t sym) const {
        auto it = std::find(syms_.begin(), syms_.end(), sym);
        return kFirstKeycode + static_cast<std::uint32_t>(it - syms_.begin());
    }

    // Gives `sym` a key of the keymap, sending a new keymap when it had none.
    util::Result<void> ensure_key(std::uint32_t sym) {
        if (std::find(syms_.begin(), syms_.end(), sym) != syms_.end() && keymap_sent_) return {};
        std::vector<std::uint32_t> next = syms_;
        // A new symbol goes at the end, so the keys already there keep their codes.
        if (std::find(next.begin(), next.end(), sym) == next.end()) next.push_back(sym);
        // The 248th symbol no longer fits. The held keys must be in the new list, because
        // send_keymap looks up their codes in it to press them again.
        if (next.size() > kLastKeycode - kFirstKeycode + 1) {
            // Full: start again with the keys held down and this one.
            next.assign(held_.begin(), held_.end());
            next.push_back(sym);
        }
        // syms_ is replaced inside send_keymap and only on success; after an error the old keymap
        // stays in use.
        return send_keymap(std::move(next));
    }

    // Hands the compositor a keymap with a key for each of `next`.
    util::Result<void> send_keymap(std::vector<std::uint32_t> next) {
        // All steps that can report an error come before the first request to the compositor, so
        // on failure the keymap in use, syms_ and the held keys are unchanged.
        const std::string text = keymap_text(next);
        xkb_keymap* keymap = xkb_keymap_new_from_string(
            context_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (keymap == nullptr) return util::Error("cannot make a keymap for this key");
        char* compiled = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        xkb_state* state = xkb_state_new(keymap);
        // The state keeps its own reference to the keymap.
        xkb_keymap_unref(keymap);
        if (compiled == nullptr || state == nullptr) {
            std::free(compiled);
            if (state != nullptr) xkb_state_unref(state);
            return util::Error("cannot make a keymap for this key");
        }
        // The size includes the closing zero byte, and the same number is told to the compositor.
        const std::size_t size = std::strlen(compiled) + 1;
        const int fd = memfd_create("ruvo-keymap", MFD_CLOEXEC);
        // A write that took only part of the text counts as a failure, since the compositor would
        // read a cut-off keymap.
        const bool written = fd >= 0 && ::write(fd, compiled, size) == static_cast<ssize_t>(size);
        std::free(compiled);
        if (!written) {
            if (fd >= 0) ::close(fd);
            return util::Error("cannot hand the keymap to the compositor");
        }
        // The compositor starts a new keymap with no key down: the keys held are let go under
        // their old codes and pressed again under their new ones, so that they keep their
        // effect (Control stays held for the next key).
        if (keymap_sent_)
            for (auto it = held_.rbegin(); it != held_.rend(); ++it) send_key(code_of(*it), false);
        // libwayland duplicates the descriptor when it queues the request, so our copy can be
        // closed right after, before anything has been sent.
        zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<uint32_t>(size));
        ::close(fd);
        // The old state and symbol list are replaced only here because the releases above still
        // needed them for the old codes and modifiers.
        if (state_ != nullptr) xkb_state_unref(state_);
        state_ = state;
        syms_ = std::move(next);
        keymap_sent_ = true;
        // The keys go down again in the order they were first pressed. The new state starts with
        // no key down, so this also restores its modifiers.
        for (std::uint32_t sym : held_) send_key(code_of(sym), true);
        return {};
    }

    // A key and the modifiers it leaves: a virtual keyboard's modifiers are the client's to
    // tell, the compositor does not work them out from the keys.
    void send_key(std::uint32_t xkb_code, bool down) {
        // The protocol takes evdev codes, which are 8 below xkb's.
        zwp_virtual_keyboard_v1_key(
            keyboard_, now_ms(), xkb_code - 8,
            down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        // The state is updated before the modifiers are read from it: pressing Control_L sends the
        // key and then a modifier mask with Control in it.
        xkb_state_update_key(state_, xkb_code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
        zwp_virtual_keyboard_v1_modifiers(
            keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
    }

    // Sends one change of a key and records it in held_, without waiting for the compositor; the
    // callers sync afterwards. A release of a symbol that is in the keymap but not held is still
    // sent.
    util::Result<void> press(std::uint32_t sym, bool down) {
        if (!down && std::find(held_.begin(), held_.end(), sym) == held_.end() &&
            std::find(syms_.begin(), syms_.end(), sym) == syms_.end())
            return {};  // never pressed
        if (down) {
            // The key joins held_ only after this call. Were it there already, send_keymap would
            // press it while replacing the keymap, and it would go down twice.
            if (auto r = ensure_key(sym); !r) return r;
        }
        send_key(code_of(sym), down);
        if (down)
            held_.push_back(sym);
        else
            held_.erase(std::remove(held_.begin(), held_.end(), sym), held_.end());
        return {};
    }

    // Waits until the compositor has taken every request so far: its errors show here.
    util::Result<void> sync(const char* what) {
        // The round trip fails once the connection has had an error, including one caused by a
        // request sent much earlier, so `what` names the step that noticed it.
        if (wl_display_roundtrip(display_) < 0) {
            const int code = wl_display_get_error(display_);
            return util::Error(std::string(what) + " (" + std::strerror(code) + ")");
        }
        return {};
    }

    WlrVirtualInput& owner_;
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    Globals globals_;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    xkb_context* context_ = nullptr;
    xkb_state* state_ = nullptr;  // the keymap as our keys leave it, for the modifiers
    std::vector<WaylandOutput> layout_;
    std::vector<std::uint32_t> syms_;  // keycode kFirstKeycode + i types syms_[i]
    // The symbols now down, in the order they were pressed; releases walk it backwards. Each is
    // also in syms_.
    std::vector<std::uint32_t> held_;
    // False until the first keymap has gone out; until then there are no old codes to release.
    bool keymap_sent_ = false;
};

util::Result<std::unique_ptr<InputSession>> WlrVirtualInput::open() {
    auto session = std::make_unique<WlrInputSession>(*this);
    // When connect() fails, the session's destructor releases whatever had been set up by then.
    if (auto connected = session->connect(); !connected) return connected.error();
    return std::unique_ptr<InputSession>(std::move(session));
}

// Opens a connection of its own and looks only at the globals, creating no virtual device, so
// asking has no effect on the desktop's input.
bool WlrVirtualInput::offered() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return false;
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, &globals);
    const bool ok = wl_display_roundtrip(display) >= 0;
    // The answer is worked out before the proxies are destroyed, and needs both managers: a
    // pointer without a keyboard counts as not offered.
    const bool both = ok && globals.pointers != nullptr && globals.keyboards != nullptr;
    if (globals.pointers != nullptr) zwlr_virtual_pointer_manager_v1_destroy(globals.pointers);
    if (globals.keyboards != nullptr) zwp_virtual_keyboard_manager_v1_destroy(globals.keyboards);
    if (globals.seat != nullptr) wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return both;
}

}  // namespace ruvo::platform
