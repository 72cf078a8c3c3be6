#pragma once
// How the pet window sits on this desktop. On X11 it is an undecorated window kept above, whose
// input shape lets clicks through. Under Wayland a compositor with layer surfaces (wlroots,
// KDE) takes the pet as one on its overlay layer, placed by margins and with an input region;
// a compositor without them (GNOME) gets the XWayland window, which it places as asked but
// whose input shape it ignores, so that window is kept no larger than what it shows.

#include <string>

namespace ruvo::platform {

enum class PetSurface {
    X11Window,       // an X11 session: the window and its input shape
    LayerShell,      // a Wayland layer surface on the overlay layer
    XWaylandShrunk,  // an XWayland window cut down to the cat (and the open panel)
};

struct PetSurfaceFacts {
    bool wayland_session = false;  // a Wayland compositor answers on WAYLAND_DISPLAY
    bool layer_shell = false;      // it offers layer surfaces
};

PetSurface choose_pet_surface(const PetSurfaceFacts& facts);

// What the session gives, asked of the compositor named by WAYLAND_DISPLAY (one round trip
// to its registry); nothing when no compositor answers.
PetSurfaceFacts probe_pet_surface_facts();

// "layer-shell", "XWayland", "X11": the pet's entry in the session's description.
std::string pet_surface_name(PetSurface surface);

}  // namespace ruvo::platform
