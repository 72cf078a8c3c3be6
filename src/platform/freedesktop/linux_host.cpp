/*
 * Collects the facts about a Linux machine into a Host. linux_host reads the system's files and
 * the environment and hands the text to os_name_of and user_dir_of, which parse it without
 * touching the disk. Both rest on value_of, which finds one key in shell-style assignment lines. A
 * missing file reads as empty text, so it leads to the fallbacks and not to an error.
 */
#include "platform/freedesktop/linux_host.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "util/text.hpp"

namespace ruvo::platform {
namespace {

// The value of `key=value` lines, with one level of double or single quotes removed and the
// backslash escapes of a double-quoted value undone.
std::string value_of(std::string_view text, std::string_view key) {
    // The first matching line wins, even when its value is empty.
    for (const std::string& raw : util::split(text, '\n')) {
        std::string_view line = util::trim(raw);
        // The '=' must follow the key directly, so "VERSION" does not match a line that starts
        // with "VERSION_ID=".
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
            continue;
        std::string_view v = line.substr(key.size() + 1);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            const bool escapes = v.front() == '"';
            v = v.substr(1, v.size() - 2);
            std::string out;
            for (std::size_t i = 0; i < v.size(); ++i) {
                // A backslash is skipped and the character after it taken as it is, so \" gives a
                // plain quote. A backslash at the very end has nothing to escape and is kept.
                if (escapes && v[i] == '\\' && i + 1 < v.size()) ++i;
                out += v[i];
            }
            return out;
        }
        return std::string(v);
    }
    return {};
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/";
}

}  // namespace

std::string os_name_of(std::string_view os_release) {
    if (auto pretty = value_of(os_release, "PRETTY_NAME"); !pretty.empty()) return pretty;
    std::string name = value_of(os_release, "NAME");
    if (name.empty()) return "Linux";
    if (auto version = value_of(os_release, "VERSION"); !version.empty()) name += " " + version;
    return name;
}

std::filesystem::path user_dir_of(std::string_view user_dirs, std::string_view key,
                                  const std::filesystem::path& home) {
    std::string value = value_of(user_dirs, key);
    // 5 is the length of "$HOME": with the home /home/u, "$HOME/Files" becomes "/home/u/Files". A
    // value that is still not absolute is refused on the next line.
    if (value.starts_with("$HOME")) value = home.string() + value.substr(5);
    if (value.empty() || !value.starts_with('/')) return {};
    std::filesystem::path dir = std::filesystem::path(value).lexically_normal();
    // "$HOME/" normalises to "/home/u/", whose last part is empty. Dropping the trailing slash
    // lets it compare equal to the home folder below.
    if (dir.has_filename() == false) dir = dir.parent_path();
    if (dir == home.lexically_normal() || dir == home) return {};
    return dir;
}

Host linux_host(ShellKind shell, std::filesystem::path shell_program) {
    Host host;
    host.os = HostOs::Linux;
    std::string release = read_text("/etc/os-release");
    if (release.empty()) release = read_text("/usr/lib/os-release");
    host.os_name = os_name_of(release);
    host.home = home_folder();

    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path config_dir =
        config != nullptr && *config == '/' ? std::filesystem::path(config) : host.home / ".config";
    const std::string dirs = read_text(config_dir / "user-dirs.dirs");
    // Needs host.home to be set already. An empty answer, also for a folder that is switched off,
    // gives the fallback name under the home folder.
    auto folder = [&](std::string_view key, const char* fallback) {
        std::filesystem::path dir = user_dir_of(dirs, key, host.home);
        return dir.empty() ? host.home / fallback : dir;
    };
    host.desktop = folder("XDG_DESKTOP_DIR", "Desktop");
    host.documents = folder("XDG_DOCUMENTS_DIR", "Documents");
    host.downloads = folder("XDG_DOWNLOAD_DIR", "Downloads");
    host.shell = shell;
    host.shell_program = std::move(shell_program);
    return host;
}

}  // namespace ruvo::platform
