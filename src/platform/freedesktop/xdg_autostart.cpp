/*
 * Keeps login start as a single desktop entry file, which is the only state: one function finds
 * its path, one reads it back, and one writes or removes it. An empty path stands for "no config
 * folder" between them, read as off and refused when setting. The program's path passes through
 * the Exec quoting before it is written.
 */
#include "platform/freedesktop/xdg_autostart.hpp"

#include <system_error>

#include "platform/os/env.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace ruvo::platform {
namespace {

// Everything outside this list, such as a space, "=" or a byte of a non-ASCII letter, makes
// desktop_exec quote the path.
bool plain_path_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-' || c == '+' || c == ',';
}

}  // namespace

std::optional<std::string> process_variable(const std::string& name) {
    return os::get_env(name);
}

// A variable set to an empty string is treated like an unset one, so an empty XDG_CONFIG_HOME
// falls through to HOME.
std::filesystem::path autostart_file(const AutostartEnv& env) {
    auto config = env("XDG_CONFIG_HOME");
    if (config && !config->empty()) return util::path_from_utf8(*config) / "autostart/ruvo.desktop";
    auto home = env("HOME");
    if (home && !home->empty())
        return util::path_from_utf8(*home) / ".config/autostart/ruvo.desktop";
    return {};
}

bool autostart_enabled(const std::filesystem::path& file) {
    if (file.empty()) return false;
    auto text = util::read_file(file);
    if (!text) return false;
    bool entry = false;
    bool in_entry_group = false;
    for (const std::string& raw : util::split(*text, '\n')) {
        const std::string_view line = util::trim(raw);
        if (line.starts_with("[")) {
            // Keys count only inside the main group; a "Hidden=true" under another heading changes
            // nothing.
            in_entry_group = line == "[Desktop Entry]";
            entry = entry || in_entry_group;
            continue;
        }
        if (!in_entry_group) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key(util::trim(line.substr(0, eq)));
        // Blanks around "=" and the letter case of the value don't matter, so "Hidden = TRUE"
        // turns the entry off. The key must match exactly, which also keeps "#Hidden=true" from
        // counting.
        const std::string value = util::ascii_lower(util::trim(line.substr(eq + 1)));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return entry;
}

std::string desktop_exec(const std::filesystem::path& program) {
    const std::string path = util::utf8_bytes_of(program);
    bool plain = !path.empty();
    for (char c : path) plain = plain && plain_path_char(c);
    if (plain) return path;
    // Inside double quotes the Exec rules escape " ` $ and \ with a backslash; the value is
    // then a string value, whose own escaping doubles every backslash. '%' starts a field
    // code anywhere and is written "%%".
    std::string quoted = "\"";
    for (char c : path) {
        // A "$" gets two backslashes: reading the string value leaves one, and unquoting then
        // leaves the bare "$". A backslash needs four for the same reason.
        if (c == '"' || c == '`' || c == '$') {
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            quoted += "\\\\\\\\";
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

util::Result<void> set_autostart(const std::filesystem::path& file, bool on,
                                 const std::filesystem::path& program) {
    if (file.empty())
        return util::Error("no config folder: neither XDG_CONFIG_HOME nor HOME is set");
    std::error_code ec;
    if (!on) {
        // Removing a file that is not there sets no error, so switching off twice succeeds.
        std::filesystem::remove(file, ec);
        if (ec) return util::Error("cannot remove " + util::utf8_of(file) + ": " + ec.message());
        return {};
    }
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return util::Error("cannot create " + file.parent_path().string() + ": " + ec.message());
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=RUVO\n"
        "Comment=Start the desktop pet when you log in\n"
        "Exec=" +
        desktop_exec(program) +
        "\n"
        "Icon=ruvo\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    // The whole file is replaced, so a "Hidden=true" left in an older entry goes away and
    // autostart_enabled() reads it as on.
    return util::write_file_atomic(file, entry);
}

std::unique_ptr<Autostart> make_user_autostart() {
    return std::make_unique<XdgAutostart>();
}

}  // namespace ruvo::platform
