#include "platform/wayland/wayland_outputs.hpp"

#include <wayland-client.h>

#include <cstring>
#include <memory>
#include <string>

namespace ruvo::platform {
namespace {

struct Output {
    wl_output* proxy = nullptr;
    MonitorInfo info;
    int scale = 1;
};

struct Listing {
    std::vector<std::unique_ptr<Output>> outputs;
};

void on_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                 const char*, const char* model, int32_t) {
    auto* out = static_cast<Output*>(data);
    out->info.position = {x, y};
    if (out->info.name.empty() && model != nullptr) out->info.name = model;
}

void on_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    static_cast<Output*>(data)->info.size = {width, height};
}

void on_done(void*, wl_output*) {}

void on_scale(void* data, wl_output*, int32_t factor) {
    static_cast<Output*>(data)->scale = factor > 0 ? factor : 1;
}

void on_name(void* data, wl_output*, const char* name) {
    if (name != nullptr) static_cast<Output*>(data)->info.name = name;
}

void on_description(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener = {on_geometry, on_mode, on_done,
                                            on_scale,    on_name, on_description};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
    if (std::strcmp(interface, wl_output_interface.name) != 0) return;
    auto* listing = static_cast<Listing*>(data);
    auto out = std::make_unique<Output>();
    out->proxy = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 4)));
    wl_output_add_listener(out->proxy, &kOutputListener, out.get());
    listing->outputs.push_back(std::move(out));
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

util::Result<std::vector<MonitorInfo>> wayland_outputs(wl_display* display) {
    Listing listing;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &listing);
    // The first round trip announces the globals, the second their properties.
    const bool ok = wl_display_roundtrip(display) >= 0 && wl_display_roundtrip(display) >= 0;
    std::vector<MonitorInfo> monitors;
    for (auto& out : listing.outputs) {
        MonitorInfo info = out->info;
        info.scale_factor = out->scale;
        if (info.size.width > 0 && info.size.height > 0) monitors.push_back(info);
        if (wl_output_get_version(out->proxy) >= 3)
            wl_output_release(out->proxy);
        else
            wl_output_destroy(out->proxy);
    }
    wl_registry_destroy(registry);
    if (!ok) return util::Error("the compositor closed the connection");
    return monitors;
}

util::Result<std::vector<MonitorInfo>> wayland_outputs() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return util::Error("no Wayland compositor answers");
    auto monitors = wayland_outputs(display);
    wl_display_disconnect(display);
    return monitors;
}

}  // namespace ruvo::platform
