/*
 * Lists the compositor's outputs by binding each one and letting listeners fill in an Output
 * record. wayland_layout runs two round trips, then turns the records into WaylandOutput values,
 * working out the logical size where xdg-output gave none, and destroys the proxies it made. Both
 * wayland_outputs overloads build on it and convert the layout to monitors; the one without
 * arguments opens and closes its own connection.
 */
#include "platform/wayland/wayland_outputs.hpp"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace ruvo::platform {
namespace {

// What the events have told of one output so far. scale starts at 1 because it is a divisor later
// and a compositor may never send one.
struct Output {
    wl_output* proxy = nullptr;
    zxdg_output_v1* xdg = nullptr;
    WaylandOutput info;
    int scale = 1;
    bool turned = false;  // a quarter turn: the picture is the mode on its side
    bool has_logical = false;
};

struct Listing {
    zxdg_output_manager_v1* manager = nullptr;
    // Each Output lives on the heap because its address is the listeners' data pointer: it must
    // not move when the vector grows.
    std::vector<std::unique_ptr<Output>> outputs;
};

void on_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                 const char*, const char* model, int32_t transform) {
    auto* out = static_cast<Output*>(data);
    // The xdg-output position is the better one, so a geometry event that comes after it leaves it
    // alone.
    if (!out->has_logical) {
        out->info.x = x;
        out->info.y = y;
    }
    // The quarter turns are the odd transform values: 1 and 3, and flipped 5 and 7. A half turn is
    // 2 and keeps width and height as they are.
    out->turned = (transform & 1) != 0;  // 90 and 270 degrees, also flipped
    // The model only stands in until on_name brings the output's real name, which overwrites it; a
    // name already there is kept.
    if (out->info.name.empty() && model != nullptr) out->info.name = model;
}

void on_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    // An output may list several modes, and only the current one gives its size. That size is the
    // mode's own, before any turn.
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    auto* out = static_cast<Output*>(data);
    out->info.pixel_width = width;
    out->info.pixel_height = height;
}

// Nothing waits for this event, as the round trip in wayland_layout already marks the end of the
// properties.
void on_done(void*, wl_output*) {}

void on_scale(void* data, wl_output*, int32_t factor) {
    static_cast<Output*>(data)->scale = factor > 0 ? factor : 1;
}

void on_name(void* data, wl_output*, const char* name) {
    if (name != nullptr) static_cast<Output*>(data)->info.name = name;
}

void on_description(void*, wl_output*, const char*) {}

// The entries follow the order of the protocol's events. on_global binds version 4 at most, so no
// event without an entry here can arrive.
const wl_output_listener kOutputListener = {on_geometry, on_mode, on_done,
                                            on_scale,    on_name, on_description};

void on_logical_position(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    auto* out = static_cast<Output*>(data);
    out->info.x = x;
    out->info.y = y;
    out->has_logical = true;
}

void on_logical_size(void* data, zxdg_output_v1*, int32_t width, int32_t height) {
    auto* out = static_cast<Output*>(data);
    out->info.width = width;
    out->info.height = height;
    out->has_logical = true;
}

void on_xdg_done(void*, zxdg_output_v1*) {}
void on_xdg_name(void*, zxdg_output_v1*, const char*) {}
void on_xdg_description(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener kXdgOutputListener = {on_logical_position, on_logical_size,
                                                    on_xdg_done, on_xdg_name, on_xdg_description};

// `name` is the registry's number for the global, not a text. Outputs are stored as they come,
// which gives the layout its order.
void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
    auto* listing = static_cast<Listing*>(data);
    if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
        listing->manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
            registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3)));
        return;
    }
    if (std::strcmp(interface, wl_output_interface.name) != 0) return;
    auto out = std::make_unique<Output>();
    out->proxy = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 4)));
    // The listener is added before control returns to the event loop, so no property is missed.
    // The pointer stays valid after the move below, which hands over ownership but not a new
    // address.
    wl_output_add_listener(out->proxy, &kOutputListener, out.get());
    listing->outputs.push_back(std::move(out));
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

util::Result<std::vector<WaylandOutput>> wayland_layout(wl_display* display) {
    Listing listing;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &listing);
    // The first round trip announces the globals, the second their properties.
    bool ok = wl_display_roundtrip(display) >= 0;
    // The xdg-outputs are made only now because the manager may be announced after some of the
    // outputs.
    if (ok && listing.manager != nullptr) {
        for (auto& out : listing.outputs) {
            out->xdg = zxdg_output_manager_v1_get_xdg_output(listing.manager, out->proxy);
            zxdg_output_v1_add_listener(out->xdg, &kXdgOutputListener, out.get());
        }
    }
    ok = ok && wl_display_roundtrip(display) >= 0;
    std::vector<WaylandOutput> layout;
    // This loop also runs after a failed round trip, since the proxies must be destroyed either
    // way; the error is returned after it.
    for (auto& out : listing.outputs) {
        WaylandOutput info = out->info;
        // The swap comes before the division below: a 3840x2160 mode on its side at scale 2
        // becomes 2160x3840 pixels and then 1080x1920 logical units. Sizes from xdg-output already
        // include the turn.
        if (out->turned) std::swap(info.pixel_width, info.pixel_height);
        if (!out->has_logical || info.width <= 0 || info.height <= 0) {
            // Without xdg-output the logical size is the picture's at the output's scale.
            info.width = static_cast<double>(info.pixel_width) / out->scale;
            info.height = static_cast<double>(info.pixel_height) / out->scale;
        }
        // An output that reported no current mode still has no pixel size and is left out, so the
        // layout can be empty without an error.
        if (info.pixel_width > 0 && info.pixel_height > 0) layout.push_back(info);
        if (out->xdg != nullptr) zxdg_output_v1_destroy(out->xdg);
        // The release request exists from version 3 on; an older output can only be dropped on the
        // client's side.
        if (wl_output_get_version(out->proxy) >= 3)
            wl_output_release(out->proxy);
        else
            wl_output_destroy(out->proxy);
    }
    if (listing.manager != nullptr) zxdg_output_manager_v1_destroy(listing.manager);
    wl_registry_destroy(registry);
    if (!ok) return util::Error("the compositor closed the connection");
    return layout;
}

util::Result<std::vector<MonitorInfo>> wayland_outputs(wl_display* display) {
    auto layout = wayland_layout(display);
    if (!layout) return layout.error();
    return monitors_of(*layout);
}

util::Result<std::vector<MonitorInfo>> wayland_outputs() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return util::Error("no Wayland compositor answers");
    auto monitors = wayland_outputs(display);
    // The connection is closed whether or not the listing worked.
    wl_display_disconnect(display);
    return monitors;
}

}  // namespace ruvo::platform
