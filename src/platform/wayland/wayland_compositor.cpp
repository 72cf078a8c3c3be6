/*
 * Asks the session's compositor for the interface names it offers and works out from them which
 * compositor family it is. probe_compositor gathers the names over a short connection of its own;
 * describe_compositor passes them to compositor_of and writes the answer, with the protocol flags,
 * into the session. compositor_of needs no connection, only the names and the desktop string.
 */
#include "platform/wayland/wayland_compositor.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/os/env.hpp"

namespace ruvo::platform {
namespace {

struct DisplayCloser {
    void operator()(wl_display* d) const { wl_display_disconnect(d); }
};

// Runs while probe_compositor waits in its round trip. An interface announced several times, such
// as one per output, is kept once, and its version is dropped: the set tells presence only.
void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    static_cast<CompositorOffer*>(data)->globals.insert(interface);
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

bool has(const std::set<std::string>& globals, std::string_view name) {
    return globals.count(std::string(name)) != 0;
}

bool has_prefix(const std::set<std::string>& globals, std::string_view prefix) {
    return std::any_of(globals.begin(), globals.end(),
                       [&](const std::string& g) { return g.rfind(prefix, 0) == 0; });
}

std::string lower(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values, so each byte goes through unsigned char
    // first.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

// A variable that is set but empty counts as unset, and the session type is compared without
// regard to case.
bool wayland_session_announced() {
    if (!os::get_env("WAYLAND_DISPLAY").value_or("").empty()) return true;
    return lower(os::get_env("XDG_SESSION_TYPE").value_or("")) == "wayland";
}

util::Result<CompositorOffer> probe_compositor() {
    // Null picks the socket named by WAYLAND_DISPLAY, or the default one. The unique_ptr
    // disconnects on every way out.
    std::unique_ptr<wl_display, DisplayCloser> display(wl_display_connect(nullptr));
    if (!display) {
        // errno is copied first, before building the message can change it.
        const int err = errno;
        return util::Error(std::string("no Wayland compositor answers (") +
                           (err != 0 ? std::strerror(err) : "connection refused") + ")");
    }
    CompositorOffer offer;
    wl_registry* registry = wl_display_get_registry(display.get());
    wl_registry_add_listener(registry, &kRegistryListener, &offer);
    // The listener fills offer during this call: when it returns, every global announced up to
    // then has been handled.
    const int answered = wl_display_roundtrip(display.get());
    wl_registry_destroy(registry);
    if (answered < 0) return util::Error("the Wayland compositor did not list its globals");
    return offer;
}

// The first match wins, so the order matters: globals with both org_kde_plasma_shell and
// zwlr_layer_shell_v1 give KWin. The desktop string is consulted only when no global decides.
Compositor compositor_of(const std::set<std::string>& globals, std::string_view desktop) {
    // Each family's private protocols first: they name it whatever the session is called.
    // Some are shared (wlroots offers KDE's decoration protocol, KWin the wlroots layer
    // shell), so only those no other family offers count.
    if (has(globals, "org_kde_plasma_shell") || has_prefix(globals, "kde_output_device"))
        return Compositor::KWin;
    if (has(globals, "zwlr_screencopy_manager_v1") ||
        has(globals, "zwlr_virtual_pointer_manager_v1") ||
        has(globals, "zwlr_export_dmabuf_manager_v1"))
        return Compositor::Wlroots;
    if (has_prefix(globals, "weston_")) return Compositor::Weston;
    if (has(globals, "gtk_shell1")) return Compositor::Mutter;
    // XDG_CURRENT_DESKTOP can be a list, hence the search for a part of it: "ubuntu:GNOME" becomes
    // "ubuntu:gnome" and gives Mutter.
    const std::string d = lower(desktop);
    if (d.find("gnome") != std::string::npos) return Compositor::Mutter;
    if (d.find("kde") != std::string::npos) return Compositor::KWin;
    if (d.find("sway") != std::string::npos || d.find("wlroots") != std::string::npos ||
        d.find("hyprland") != std::string::npos)
        return Compositor::Wlroots;
    return Compositor::Unknown;
}

// Reads session.desktop, which must be filled in beforehand. The flags are written either way, so
// earlier values do not survive.
void describe_compositor(const CompositorOffer& offer, DesktopSession& session) {
    session.display = DisplayKind::Wayland;
    session.compositor = compositor_of(offer.globals, session.desktop);
    session.layer_shell = has(offer.globals, "zwlr_layer_shell_v1");
    session.virtual_pointer = has(offer.globals, "zwlr_virtual_pointer_manager_v1");
    session.virtual_keyboard = has(offer.globals, "zwp_virtual_keyboard_manager_v1");
}

}  // namespace ruvo::platform
