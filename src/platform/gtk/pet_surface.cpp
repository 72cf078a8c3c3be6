/*
 * Asks the Wayland compositor which globals it offers and turns the answer into a window
 * placement. The registry callback records into a facts struct, and the choice depends on that
 * struct alone, so it needs no display.
 */
#include "platform/gtk/pet_surface.hpp"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace ruvo::platform {
namespace {

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0)
        static_cast<PetSurfaceFacts*>(data)->layer_shell = true;
}

// libwayland aborts on a null listener entry, so removals need this empty handler.
void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

PetSurface choose_pet_surface(const PetSurfaceFacts& facts) {
    if (!facts.wayland_session) return PetSurface::X11Window;
    return facts.layer_shell ? PetSurface::LayerShell : PetSurface::XWaylandShrunk;
}

PetSurfaceFacts probe_pet_surface_facts() {
    PetSurfaceFacts facts;
    const char* name = std::getenv("WAYLAND_DISPLAY");
    // With the variable unset, wl_display_connect(nullptr) would still try "wayland-0"; returning
    // here leaves both facts false, which selects X11Window.
    if (name == nullptr || *name == '\0') return facts;
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return facts;
    facts.wayland_session = true;
    wl_registry* registry = wl_display_get_registry(display);
    // The callback writes to the local `facts`, which outlives the registry destroyed below.
    wl_registry_add_listener(registry, &kRegistryListener, &facts);
    // One round trip: the registry has announced every global by its end.
    if (wl_display_roundtrip(display) < 0) facts.layer_shell = false;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return facts;
}

std::string pet_surface_name(PetSurface surface) {
    switch (surface) {
        case PetSurface::LayerShell:
            return "layer-shell";
        case PetSurface::XWaylandShrunk:
            return "XWayland";
        case PetSurface::X11Window:
            break;
    }
    return "X11";
}

}  // namespace ruvo::platform
