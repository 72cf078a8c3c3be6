/*
 * Starts whatever a line of text names, trying the readings in a fixed order: URL, program on
 * PATH, then path on disk. launch() holds that order and leaves the starting to two lambdas: one
 * hands the target to the desktop's handler and watches it briefly, the other runs a program
 * directly with its split arguments. The home folder is looked up once per call and serves both as
 * the base for relative paths and as the place where the child runs. PATH and HOME are read afresh
 * on each launch.
 */
#include "platform/freedesktop/xdg_app_launcher.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/posix/detached_spawn.hpp"
#include "platform/posix/shell_words.hpp"

namespace ruvo::platform {
namespace {

namespace fs = std::filesystem;

// An empty HOME counts as unset; the user database is asked next, and "/" is the last resort.
fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/";
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // Text of blanks alone has no first character to cut from, and substr at npos would throw.
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool is_url(const std::string& t) {
    std::string lower;
    for (char c : t.substr(0, 7)) lower += static_cast<char>(std::tolower(c));
    if (lower == "mailto:") return true;
    const auto colon = t.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(t[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = t[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool is_executable_file(const fs::path& p) {
    struct stat st {};
    // The regular-file test is needed because X_OK also succeeds on a folder that may be entered.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A name on PATH: the first executable file of that name, else the first file of that name
// that is not executable (to say so), else nothing.
struct PathHit {
    fs::path path;
    bool executable = false;
};

std::optional<PathHit> find_on_path(const std::string& name) {
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    std::optional<PathHit> unusable;
    std::size_t start = 0;
    // The bound is inclusive so that an empty last entry is still searched: "/usr/bin:" has size
    // 9, and the second round starts at 9 with an empty entry, which stands for the current
    // folder.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(start, end - start);
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (is_executable_file(candidate)) return PathHit{candidate, true};
        std::error_code ec;
        // The search goes on after such a file, since a later folder may hold an executable one.
        if (!unusable && fs::is_regular_file(candidate, ec)) unusable = PathHit{candidate, false};
        start = end + 1;
    }
    return unusable;
}

// `~` and `~/...` name the home folder; other relative paths are taken from it too.
fs::path resolve_path(const std::string& target, const fs::path& home) {
    if (target == "~") return home;
    // Only the user's own "~/" is expanded; "~ann/x" ends up as a folder literally named "~ann"
    // under home.
    if (target.rfind("~/", 0) == 0) return home / target.substr(2);
    const fs::path p(target);
    return p.is_absolute() ? p : home / p;
}

util::Error not_found(const std::string& target) {
    return util::Error("no program, file or folder named '" + target + "'");
}

// What the handlers' documented exit codes mean.
std::string handler_failure(const std::string& handler, int code) {
    std::string text = handler + " exited with code " + std::to_string(code);
    // The codes below are those of xdg-open; a failure of "gio open" is reported by its number
    // alone.
    if (handler != "xdg-open") return text;
    switch (code) {
        case 2:
            return text + " (the file or folder does not exist)";
        case 3:
            return text + " (a program it needs is not installed)";
        case 4:
            return text + " (no application could open it)";
        default:
            return text;
    }
}

}  // namespace

util::Result<void> XdgAppLauncher::launch(const std::string& raw_target, const std::string& args) {
    const std::string target = trimmed(raw_target);
    if (target.empty()) return util::Error("nothing to launch: the target is empty");
    const fs::path home = home_dir();

    auto open_with_handler = [&](const std::string& what) -> util::Result<void> {
        std::vector<std::string> argv;
        std::optional<PathHit> handler = find_on_path("xdg-open");
        std::string name = "xdg-open";
        // An xdg-open that is present but not executable is passed over for gio, just like a
        // missing one.
        if (handler && handler->executable) {
            argv = {"xdg-open", what};
        } else {
            handler = find_on_path("gio");
            name = "gio open";
            argv = {"gio", "open", what};
        }
        if (!handler || !handler->executable) {
            return util::Error("cannot open '" + target +
                               "': neither xdg-open nor gio is installed (install xdg-utils)");
        }
        auto started = start_detached(handler->path, argv, home, handler_watch_);
        if (!started) {
            return util::Error(
                "could not start " + name + " to open '" + target + "': " + started.error().message,
                started.error());
        }
        // A handler that has not exited within the watch time counts as success.
        if (started->exited && started->exit_code != 0) {
            return util::Error("the desktop could not open '" + target +
                               "': " + handler_failure(name, started->exit_code));
        }
        return {};
    };

    // The args are split before anything starts, so a splitting error leaves no process behind.
    // argv0 is the name as typed for a PATH hit, and the full path otherwise.
    auto run_program = [&](const fs::path& program,
                           const std::string& argv0) -> util::Result<void> {
        auto words = split_shell_words(args);
        if (!words) return words.error();
        std::vector<std::string> argv{argv0};
        argv.insert(argv.end(), words->begin(), words->end());
        auto started = start_detached(program, argv, home);
        if (!started) {
            return util::Error("could not start '" + target + "': " + started.error().message,
                               started.error());
        }
        return {};
    };

    if (is_url(target)) return open_with_handler(target);

    // "~" has no slash but means the home folder, so it must not be searched for on PATH.
    const bool bare_name = target.find('/') == std::string::npos && target[0] != '~';
    if (bare_name) {
        if (auto hit = find_on_path(target)) {
            if (hit->executable) return run_program(hit->path, target);
            // A non-executable hit ends the launch here, even if the home folder has an entry of
            // the same name.
            return util::Error("'" + target + "' was found at " + hit->path.string() +
                               " but is not executable");
        }
    }
    // Bare names not found on PATH arrive here too: "notes.txt" becomes notes.txt in the home
    // folder.
    const fs::path path = resolve_path(target, home);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A status error, such as a folder that may not be searched, is reported as not found as well.
    if (ec || !fs::exists(status)) return not_found(target);
    if (fs::is_regular_file(status) && is_executable_file(path))
        return run_program(path, path.string());
    return open_with_handler(path.string());
}

}  // namespace ruvo::platform
