#include "tools/host_words.hpp"

#include <array>
#include <optional>

#include "util/path_text.hpp"

namespace ruvo::tools {
namespace {

using platform::HostOs;
using platform::ShellKind;

// A row applies to its platform and, when `shell` is set, only to that shell. The first row
// that applies wins, so shell-specific rows come before the row for any shell.
struct Variant {
    HostText id;
    HostOs os;
    std::optional<ShellKind> shell;
    // A view of a string literal, which lives as long as the program, so rows own nothing. It may
    // hold placeholders in braces; host_text fills them in on a copy.
    std::string_view text;
};

constexpr auto W = HostOs::Windows;
constexpr auto L = HostOs::Linux;
constexpr auto kBash = ShellKind::Bash;
constexpr auto kCmd = ShellKind::Cmd;
// An empty optional makes the shell test in host_text pass for whatever shell the host has.
constexpr std::optional<ShellKind> kAny = std::nullopt;

// Shared by the Windows row and the general Linux row of ShellTimedOut, so both give the same
// advice; the bash row has its own text because its ping flag differs (-c 4 instead of -Count).
// The 90s is plain text in both versions, with no placeholder behind it, so they have to be edited
// together.
constexpr std::string_view kPowerShellTimedOut =
    "Command timed out after 90s and was KILLED. Avoid long-running or interactive commands; add "
    "flags so it finishes quickly (e.g. -Count for ping), run it in smaller pieces, or use "
    "schedule_task for periodic work.";

constexpr std::array kVariants = {
    Variant{HostText::Computer, W, kAny, "{os_name} PC"},
    Variant{HostText::Computer, L, kAny, "{os_name} computer"},

    Variant{HostText::OwnComputer, W, kAny, "Windows PC"},
    Variant{HostText::OwnComputer, L, kAny, "Linux computer"},

    Variant{HostText::ShellAbility, L, kBash,
            "You CAN launch apps, run bash commands, and read/write files."},
    Variant{HostText::ShellAbility, W, kCmd,
            "You CAN launch apps, run cmd.exe commands, and read/write files."},
    Variant{HostText::ShellAbility, W, kAny,
            "You CAN launch apps, run PowerShell, and read/write files."},
    Variant{HostText::ShellAbility, L, kAny,
            "You CAN launch apps, run PowerShell, and read/write files."},

    Variant{HostText::MachineFacts, W, kCmd,
            "THIS COMPUTER: {os_name}. The user's home folder is {home}; their Desktop, "
            "Documents and Downloads folders are {desktop_abs}, {documents_abs} and "
            "{downloads_abs}. `run_powershell` runs your command with cmd.exe (`cmd /c`), not "
            "PowerShell, which does not answer on this computer: write cmd commands (dir, type, "
            "copy, move, mkdir, findstr, where...), one per line or joined with &."},
    Variant{HostText::MachineFacts, W, kAny, ""},
    Variant{HostText::MachineFacts, L, kBash,
            "THIS COMPUTER: {os_name}. The user's home folder is {home} (`~`); their Desktop, "
            "Documents and Downloads folders are {desktop}, {documents} and {downloads}. Paths "
            "use forward slashes (no drive letters). `run_powershell` runs your command "
            "with bash (`bash -c`), not PowerShell: write bash commands (ls, cat, grep, find, "
            "cp, mv, mkdir, curl...)."},
    Variant{HostText::MachineFacts, L, kAny,
            "THIS COMPUTER: {os_name}. The user's home folder is {home} (`~`); their Desktop, "
            "Documents and Downloads folders are {desktop}, {documents} and {downloads}. Paths "
            "use forward slashes (no drive letters). `run_powershell` runs your command "
            "with PowerShell (pwsh) on Linux."},

    Variant{HostText::ShellToolHint, L, kBash,
            "- Prefer the most direct tool. For opening apps/files/URLs use `launch`. "
            "`run_powershell` runs bash and is powerful for scripted/system tasks - use it "
            "thoughtfully."},
    Variant{HostText::ShellToolHint, W, kCmd,
            "- Prefer the most direct tool. For opening apps/files/URLs use `launch`. "
            "`run_powershell` runs cmd.exe and is powerful for scripted/system tasks - use it "
            "thoughtfully."},
    Variant{HostText::ShellToolHint, W, kAny,
            "- Prefer the most direct tool. For opening apps/files/URLs use `launch`. "
            "`run_powershell` is powerful for scripted/system tasks - use it thoughtfully."},
    Variant{HostText::ShellToolHint, L, kAny,
            "- Prefer the most direct tool. For opening apps/files/URLs use `launch`. "
            "`run_powershell` is powerful for scripted/system tasks - use it thoughtfully."},

    Variant{HostText::ShellCommands, L, kBash, "shell commands"},
    Variant{HostText::ShellCommands, W, kCmd, "shell/cmd commands"},
    Variant{HostText::ShellCommands, W, kAny, "shell/PowerShell commands"},
    Variant{HostText::ShellCommands, L, kAny, "shell/PowerShell commands"},

    Variant{HostText::ZipWarning, L, kBash,
            "To make a .zip, use the `zip_path` tool (never hand-write zip or tar commands for "
            "it)."},
    Variant{HostText::ZipWarning, W, kCmd,
            "To make a .zip, use the `zip_path` tool (never hand-write tar or zip commands for "
            "it)."},
    Variant{HostText::ZipWarning, W, kAny,
            "To make a .zip, use the `zip_path` tool (never hand-write Compress-Archive — its "
            "quoting breaks on paths with spaces)."},
    Variant{HostText::ZipWarning, L, kAny,
            "To make a .zip, use the `zip_path` tool (never hand-write Compress-Archive — its "
            "quoting breaks on paths with spaces)."},

    Variant{HostText::ZipByHand, L, kBash, "zip or tar commands in run_powershell"},
    Variant{HostText::ZipByHand, W, kCmd, "tar or zip commands in run_powershell"},
    Variant{HostText::ZipByHand, W, kAny,
            "Compress-Archive in run_powershell (its quoting breaks on paths with spaces)"},
    Variant{HostText::ZipByHand, L, kAny,
            "Compress-Archive in run_powershell (its quoting breaks on paths with spaces)"},

    Variant{HostText::ShellDescription, L, kBash,
            "Run a bash command (bash -c, in the user's home folder) and return its "
            "stdout/stderr. Powerful - use carefully."},
    Variant{HostText::ShellDescription, W, kCmd,
            "Run a cmd.exe command (cmd /c) and return its stdout/stderr. Powerful - use "
            "carefully."},
    Variant{HostText::ShellDescription, W, kAny,
            "Run a PowerShell command and return its stdout/stderr. Powerful - use carefully."},
    Variant{HostText::ShellDescription, L, kAny,
            "Run a PowerShell command and return its stdout/stderr. Powerful - use carefully."},

    Variant{HostText::ShellTimedOut, L, kBash,
            "Command timed out after 90s and was KILLED. Avoid long-running or interactive "
            "commands; add flags so it finishes quickly (e.g. -c 4 for ping), run it in smaller "
            "pieces, or use schedule_task for periodic work."},
    Variant{HostText::ShellTimedOut, W, kCmd,
            "Command timed out after 90s and was KILLED. Avoid long-running or interactive "
            "commands; add flags so it finishes quickly (e.g. -n 4 for ping), run it in smaller "
            "pieces, or use schedule_task for periodic work."},
    Variant{HostText::ShellTimedOut, W, kAny, kPowerShellTimedOut},
    Variant{HostText::ShellTimedOut, L, kAny, kPowerShellTimedOut},

    Variant{HostText::ShellSpawnFailed, L, kBash, "failed to spawn bash"},
    Variant{HostText::ShellSpawnFailed, W, kCmd, "failed to spawn cmd"},
    Variant{HostText::ShellSpawnFailed, W, kAny, "failed to spawn powershell"},
    Variant{HostText::ShellSpawnFailed, L, kAny, "failed to spawn powershell"},

    Variant{HostText::ShellNoOutput, L, kBash, "bash did not produce output"},
    Variant{HostText::ShellNoOutput, W, kCmd, "cmd did not produce output"},
    Variant{HostText::ShellNoOutput, W, kAny, "powershell did not produce output"},
    Variant{HostText::ShellNoOutput, L, kAny, "powershell did not produce output"},

    Variant{HostText::LaunchDescription, W, kCmd,
            "Open an application, file, folder, or URL with its Windows default handler; a "
            "program name found on PATH (e.g. notepad) is started with `args`."},
    Variant{HostText::LaunchDescription, W, kAny,
            "Open an application, file, folder, or URL via Windows Start-Process."},
    Variant{HostText::LaunchDescription, L, kAny,
            "Open an application, file, folder, or URL: URLs, files and folders open in the "
            "desktop's default app; a program name found on PATH (e.g. gedit, firefox) is "
            "started with `args`."},

    Variant{HostText::ClipboardGetDescription, W, kAny,
            "Read the current text contents of the Windows clipboard."},
    Variant{HostText::ClipboardGetDescription, L, kAny,
            "Read the current text contents of the clipboard."},

    Variant{HostText::ClipboardSetDescription, W, kAny, "Set the Windows clipboard text."},
    Variant{HostText::ClipboardSetDescription, L, kAny, "Set the clipboard text."},

    Variant{HostText::NotifyDescription, W, kAny, "Show a Windows toast notification from RUVO."},
    Variant{HostText::NotifyDescription, L, kAny, "Show a desktop notification from RUVO."},

    Variant{HostText::AccessibilityTree, W, kAny, "Windows accessibility tree"},
    Variant{HostText::AccessibilityTree, L, kAny, "desktop's accessibility tree (AT-SPI)"},

    Variant{HostText::KeyExamples, W, kAny,
            "'enter', 'ctrl+c', 'alt+tab', 'win+r', 'ctrl+shift+escape'"},
    Variant{HostText::KeyExamples, L, kAny, "'enter', 'ctrl+c', 'alt+tab', 'ctrl+l', 'super'"},

    Variant{HostText::DocumentPathExample, W, kAny, R"(C:\\Users\\me\\Downloads\\report.xlsx)"},
    Variant{HostText::DocumentPathExample, L, kAny, "{downloads_abs}/report.xlsx"},

    Variant{HostText::SearchRootExample, W, kAny, R"(C:\\Users\\me\\Documents)"},
    Variant{HostText::SearchRootExample, L, kAny, "{documents_abs}"},
};

// Replaces in place and resumes after the inserted text, so a value that contains the key itself
// cannot cause an endless loop. With "a{home}b" and "/h", the match at 1 gives "a/hb" and the
// search goes on from 3. The key must not be empty, since an empty one matches at every position.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string home_relative(const std::filesystem::path& path, const std::filesystem::path& home) {
    const std::filesystem::path rel = path.lexically_relative(home);
    if (home.empty() || rel.empty() || *rel.begin() == "..") return util::utf8_of(path);
    if (rel == ".") return "~";
    return "~/" + util::utf8_of(rel);
}

std::string host_text(HostText id, const platform::Host& host) {
    for (const Variant& v : kVariants) {
        if (v.id != id || v.os != host.os || (v.shell && *v.shell != host.shell)) continue;
        std::string text(v.text);
        replace_all(text, "{os_name}", host.os_name);
        replace_all(text, "{home}", util::utf8_of(host.home));
        replace_all(text, "{desktop}", home_relative(host.desktop, host.home));
        replace_all(text, "{documents}", home_relative(host.documents, host.home));
        replace_all(text, "{downloads}", home_relative(host.downloads, host.home));
        replace_all(text, "{desktop_abs}", util::utf8_of(host.desktop));
        replace_all(text, "{documents_abs}", util::utf8_of(host.documents));
        replace_all(text, "{downloads_abs}", util::utf8_of(host.downloads));
        return text;
    }
    return {};
}

}  // namespace ruvo::tools
