#pragma once
// "Start with my desktop": the XDG autostart entry that sessions run at login
// ($XDG_CONFIG_HOME/autostart/ruvo.desktop, else ~/.config/autostart/ruvo.desktop). What the
// settings view shows is read back from that file, so an entry the user turned off in the
// desktop's own start-up settings shows as off.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/autostart.hpp"
#include "util/result.hpp"

namespace ruvo::platform {

using AutostartEnv = std::function<std::optional<std::string>(const std::string& name)>;

// A variable of this process.
std::optional<std::string> process_variable(const std::string& name);

// Where the entry lives; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::filesystem::path autostart_file(const AutostartEnv& env = process_variable);

// The file exists, is a desktop entry and is not turned off (Hidden=true or
// X-GNOME-Autostart-enabled=false).
bool autostart_enabled(const std::filesystem::path& file);

// The Exec= value that starts `program`: quoted and escaped as desktop entries require when
// the path holds anything but plain characters.
std::string desktop_exec(const std::filesystem::path& program);

// Writes the entry starting `program` (on) or removes it (off).
util::Result<void> set_autostart(const std::filesystem::path& file, bool on,
                                 const std::filesystem::path& program);

// The entry in autostart_file().
class XdgAutostart final : public Autostart {
  public:
    bool enabled() override { return autostart_enabled(autostart_file()); }
    util::Result<void> set(bool on, const std::filesystem::path& program) override {
        return set_autostart(autostart_file(), on, program);
    }
};

}  // namespace ruvo::platform
