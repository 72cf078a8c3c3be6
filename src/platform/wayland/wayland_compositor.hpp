#pragma once
// The Wayland compositor of this session, as it describes itself: the globals it offers tell
// which compositor it is and which of the protocols RUVO can use it has.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/desktop_session.hpp"
#include "util/result.hpp"

namespace ruvo::platform {

struct CompositorOffer {
    std::set<std::string> globals;  // interface names, e.g. "zwlr_layer_shell_v1"
};

// Whether this process was started in a Wayland session: WAYLAND_DISPLAY is set, or the
// session says it is a Wayland one (XDG_SESSION_TYPE), in which case the default socket
// is meant.
bool wayland_session_announced();

// Connects to the session's compositor once and lists its globals. Fails with the reason
// when no compositor answers (the socket is gone, or it refuses the connection).
util::Result<CompositorOffer> probe_compositor();

// Which compositor offers `globals`: each of them has protocols of its own. `desktop` (the
// session's XDG_CURRENT_DESKTOP) names it where the globals do not tell.
Compositor compositor_of(const std::set<std::string>& globals, std::string_view desktop);

// The session's description filled in from what the compositor offers.
void describe_compositor(const CompositorOffer& offer, DesktopSession& session);

}  // namespace ruvo::platform
