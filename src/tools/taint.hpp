#pragma once
// What a turn has let in from outside. Once web or HTTP content, or a file the user did not
// write (a download, or a file a tool wrote after such content came in), has entered a turn,
// the turn is tainted: from then on every action with a lasting or outside effect asks the
// user, naming where the content came from ("after reading 127.0.0.1:8123"). Start-up files and
// shell profiles ask always.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::tools {

class TurnTaint {
  public:
    // `user_text`: the user's own message, which names the targets they asked for;
    // `downloads`: the folder downloads land in.
    explicit TurnTaint(std::string user_text = {}, std::filesystem::path home = {},
                       std::filesystem::path downloads = {});
    // A scheduled job made in a tainted turn starts tainted by what that turn had read.
    TurnTaint(std::string user_text, std::filesystem::path home, std::filesystem::path downloads,
              std::string source);

    const std::filesystem::path& home() const { return home_; }

    // Outside content from `source` (a host, a file) has entered the turn. The first source is
    // the one named.
    void mark(const std::string& source);
    bool tainted() const;
    std::string source() const;
    // The reason an action asks in a tainted turn: `what` + ", after reading " + the source.
    std::string reason(std::string_view what) const;

    // Local data (a file's text, a command's output) has been read in this turn.
    void saw(std::string_view data);
    // `outgoing` (a URL, a search query) carries a piece of the local data read in this turn.
    bool carries_read_data(std::string_view outgoing) const;

    // The user's message names `path` (its full form or its file name).
    bool user_named(const std::filesystem::path& path) const;

    // A tool wrote `path`; written in a tainted turn, the file counts as outside content when
    // it is read later in this run of the program.
    void wrote(const std::filesystem::path& path);
    // The file is one the user did not write: under the downloads folder, or written by a tool
    // in a tainted turn.
    bool outside_file(const std::filesystem::path& path) const;

  private:
    mutable std::mutex mu_;
    std::string user_text_;
    std::filesystem::path home_;
    std::filesystem::path downloads_;
    std::string source_;
    std::string read_data_;
};

// A file the shell or the desktop runs at log-in or start-up (shell profiles, autostart
// entries, user services, PowerShell profiles, the Startup folder): changing one asks always.
bool is_startup_file(const std::filesystem::path& path, const std::filesystem::path& home);

// The reason given for a change to such a file.
inline constexpr const char* kStartupFileReason = "changes a start-up file or shell profile";

}  // namespace ruvo::tools
