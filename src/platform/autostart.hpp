#pragma once
// "Start with my desktop": the entry the user's session starts programs from at login, as this
// system keeps it. What the settings view shows is read back from the system, so an entry the
// user turned off in the system's own start-up settings shows as off.

#include <filesystem>
#include <memory>

#include "util/result.hpp"

namespace ruvo::platform {

class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual bool enabled() = 0;
    // Makes the entry start `program` (on) or removes it (off).
    virtual util::Result<void> set(bool on, const std::filesystem::path& program) = 0;
};

// The current user's entry on this system.
std::unique_ptr<Autostart> make_user_autostart();

}  // namespace ruvo::platform
