#pragma once
// Which browser shows the chat in an app window of its own, and the command line it is started
// with. A program named by RUVO_CHAT_BROWSER comes first, then Edge as the shell finds it (its
// App Paths entry, the user's before the machine's); with neither, the default browser opens
// the page as an ordinary one.

#include <filesystem>
#include <optional>
#include <string>

namespace ruvo::platform {

// Physical pixels, screen coordinates.
struct ChatPlacement {
    int x = 0, y = 0, width = 0, height = 0;
};

struct ChatBrowser {
    enum class Kind { Setting, Edge, DefaultBrowser };
    Kind kind = Kind::DefaultBrowser;
    std::filesystem::path program;  // empty for the default browser
};

// Where the shell keeps the programs it starts by name (under HKCU, then HKLM).
inline constexpr const wchar_t* kAppPathsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";

// The program registered as `exe_name` (say "msedge.exe") under `app_paths_key` in the user's
// registry, else the machine's (its 64-bit view, then its 32-bit one): the key's default value
// with quotes taken off, when that file exists.
std::optional<std::filesystem::path> registered_program(
    const std::wstring& exe_name, const std::wstring& app_paths_key = kAppPathsKey);

// The browser for the chat: `setting` (RUVO_CHAT_BROWSER; a path, or a name on PATH or under App
// Paths) when it names a program that is there, else Edge, else the default browser. A setting
// that names nothing found is logged and passed over.
ChatBrowser find_chat_browser(const std::string& setting,
                              const std::wstring& app_paths_key = kAppPathsKey);

// The page's address with "layout=panel" in its query, before the fragment that holds the token.
std::string panel_address(const std::string& address);

// The browser's command line for the chat's app window: the panel-only page, its own profile
// folder, placed at `where` (given to the browser in device-independent pixels at `scale`), no
// first-run or default-browser questions.
std::wstring app_window_command_line(const std::filesystem::path& program,
                                     const std::string& address,
                                     const std::filesystem::path& profile_dir,
                                     const ChatPlacement& where, double scale);

}  // namespace ruvo::platform
