/*
 * Tracks what has flowed into one turn and answers the questions asked before an action goes
 * ahead. Outside content sets the source, local data gathers in a buffer, and later checks read
 * that state under the object's mutex. The set of files written in tainted turns is shared by all
 * objects under its own mutex, so a file written in one turn can count as outside content in
 * another. The start-up file check keeps no state and looks at the path alone.
 */
#include "tools/taint.hpp"

#include <algorithm>
#include <set>

#include "util/text.hpp"

namespace ruvo::tools {
namespace {

namespace fs = std::filesystem;

// Local data kept for the outgoing check; a longer read keeps its start.
constexpr std::size_t kReadDataLimit = 1 << 20;
// The shortest run of a URL or query that counts as carrying read data: long enough that it
// does not turn up by chance (a word, a number), short enough for a key or a line of a file.
constexpr std::size_t kCarriedChars = 12;

// Files written by tools in tainted turns, for this run of the program.
std::mutex g_written_mu;
// Keys are absolute, normalised paths; wrote and outside_file must build them the same way or
// lookups miss.
std::set<std::string> g_written;

std::string normal(const fs::path& p) {
    return p.lexically_normal().generic_string();
}

// True only for paths strictly below the folder. The character after the prefix must be a slash,
// so "/dl2/x" is not inside "/dl"; the size test comes first and keeps that index in range.
bool inside(const fs::path& path, const fs::path& folder) {
    if (folder.empty()) return false;
    const std::string f = normal(folder);
    const std::string p = normal(path);
    return p.size() > f.size() && p.starts_with(f) && (f.ends_with('/') || p[f.size()] == '/');
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "a%2Fb+c" gives "a/b c". A '%' without two hex digits after it is kept as it stands.
std::string percent_decoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else if (s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

TurnTaint::TurnTaint(std::string user_text, fs::path home, fs::path downloads)
    : user_text_(std::move(user_text)), home_(std::move(home)), downloads_(std::move(downloads)) {}

TurnTaint::TurnTaint(std::string user_text, fs::path home, fs::path downloads, std::string source)
    : TurnTaint(std::move(user_text), std::move(home), std::move(downloads)) {
    // An empty source leaves the turn untainted here, unlike in mark.
    source_ = std::move(source);
}

void TurnTaint::mark(const std::string& source) {
    std::lock_guard lock(mu_);
    if (source_.empty()) source_ = source.empty() ? std::string("outside content") : source;
}

bool TurnTaint::tainted() const {
    std::lock_guard lock(mu_);
    return !source_.empty();
}

std::string TurnTaint::source() const {
    std::lock_guard lock(mu_);
    return source_;
}

std::string TurnTaint::reason(std::string_view what) const {
    return std::string(what) + ", after reading " + source();
}

void TurnTaint::saw(std::string_view data) {
    std::lock_guard lock(mu_);
    // This early return also keeps the subtraction below from wrapping, since the added newline
    // can take the buffer one past the limit.
    if (read_data_.size() >= kReadDataLimit) return;
    read_data_.append(data.substr(0, kReadDataLimit - read_data_.size()));
    read_data_ += '\n';
}

bool TurnTaint::carries_read_data(std::string_view outgoing) const {
    const std::string decoded = percent_decoded(outgoing);
    std::lock_guard lock(mu_);
    if (read_data_.empty() || decoded.size() < kCarriedChars) return false;
    // Any run of the outgoing text found in what was read: a key, a line, a name.
    for (std::size_t i = 0; i + kCarriedChars <= decoded.size(); ++i) {
        const std::string_view piece = std::string_view(decoded).substr(i, kCarriedChars);
        // Windows that start or end in white space are skipped; a neighbouring window covers the
        // same text without counting padding towards the twelve characters.
        if (util::trim(piece).size() < kCarriedChars) continue;
        if (read_data_.find(piece) != std::string::npos) return true;
    }
    return false;
}

bool TurnTaint::user_named(const fs::path& path) const {
    std::lock_guard lock(mu_);
    const std::string name = path.filename().string();
    if (name.empty()) return false;
    return user_text_.find(normal(path)) != std::string::npos ||
           user_text_.find(name) != std::string::npos;
}

void TurnTaint::wrote(const fs::path& path) {
    // tainted() takes and releases mu_ before the global lock is taken, so the two are not held
    // together.
    if (!tainted()) return;
    std::lock_guard lock(g_written_mu);
    g_written.insert(normal(fs::absolute(path)));
}

bool TurnTaint::outside_file(const fs::path& path) const {
    const fs::path full = fs::absolute(path);
    if (inside(full, downloads_)) return true;
    std::lock_guard lock(g_written_mu);
    return g_written.contains(normal(full));
}

bool is_startup_file(const fs::path& path, const fs::path& home) {
    const fs::path full = fs::absolute(path).lexically_normal();
    // Lower-cased so that ".BashRC" is caught too; the names listed below must therefore stay in
    // lower case.
    const std::string name = util::ascii_lower(full.filename().string());
    const fs::path parent = full.parent_path();
    if (!home.empty() && parent == home.lexically_normal()) {
        for (std::string_view f :
             {".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile", ".zshrc",
              ".zprofile", ".zshenv", ".zlogin", ".xprofile", ".xinitrc", ".xsessionrc",
              ".xsession", ".pam_environment", ".inputrc", ".kshrc", ".cshrc", ".tcshrc"}) {
            if (name == f) return true;
        }
    }
    for (std::string_view folder :
         {".config/autostart", ".config/systemd/user", ".config/environment.d", ".config/fish",
          ".config/plasma-workspace/env", ".kde/Autostart", ".local/share/systemd/user",
          "Documents/WindowsPowerShell", "Documents/PowerShell",
          "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup"}) {
        if (!home.empty() && inside(full, home / folder)) return true;
    }
    // These are plain prefixes: "/etc/cron" covers both "/etc/crontab" and "/etc/cron.d/job".
    const std::string text = normal(full);
    for (std::string_view system :
         {"/etc/profile", "/etc/profile.d/", "/etc/bash.bashrc", "/etc/environment",
          "/etc/xdg/autostart/", "/etc/cron", "/etc/systemd/", "/etc/rc.local", "/etc/init.d/"}) {
        if (text.starts_with(system)) return true;
    }
    // Finds a Startup folder under any root, even when home is empty.
    return util::ascii_lower(text).find("/start menu/programs/startup/") != std::string::npos;
}

}  // namespace ruvo::tools
