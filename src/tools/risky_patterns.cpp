#include "tools/risky_patterns.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "tools/command_check.hpp"
#include "tools/shell_commands.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

using enum MatchKind;

// Patterns must be in lower case, because only the command is lowered before the search. A longer
// name has to stand above one it contains: with "remove-item" first, "remove-itemproperty" would
// be reported as deleting files. Trailing spaces are part of a pattern, so "iex " does not match a
// command that ends in "| iex"; the row "| iex" catches that one. In the same way the whole word
// "del" covers a "del" followed by a tab, a semicolon or the end, which "del " misses.
constexpr auto kPowerShell = std::to_array<RiskyPattern>({
    {Text, "remove-itemproperty", "modifies the registry"},
    {Text, "remove-item", "deletes files or folders"},
    {Text, "rmdir", "deletes a folder"},
    {Text, "rd /s", "deletes a folder tree"},
    {Text, "del ", "deletes files"},
    {Text, "erase ", "deletes files"},
    {Text, "clear-recyclebin", "permanently empties the recycle bin"},
    {Text, "format-volume", "FORMATS a drive"},
    {Text, "format ", "may format a drive"},
    {Text, "diskpart", "modifies disk partitions"},
    {Text, "clear-disk", "wipes a disk"},
    {Text, "reg delete", "deletes registry keys"},
    {Text, "reg add", "modifies the registry"},
    {Text, "hklm", "touches machine-wide registry settings"},
    {Text, "shutdown", "shuts down or restarts the PC"},
    {Text, "restart-computer", "restarts the PC"},
    {Text, "stop-computer", "shuts down the PC"},
    {Text, "stop-process", "force-kills a process"},
    {Text, "taskkill", "force-kills a process"},
    {Text, "stop-service", "stops a Windows service"},
    {Text, "set-service", "reconfigures a Windows service"},
    {Text, "invoke-expression", "executes dynamically-built code"},
    {Text, "iex ", "executes dynamically-built code"},
    {Text, "| iex", "executes downloaded code"},
    {Text, "downloadstring", "downloads and may execute code"},
    {Text, "-encodedcommand", "runs a hidden encoded command"},
    {Text, "-enc ", "runs a hidden encoded command"},
    {Text, "set-executionpolicy", "changes script security policy"},
    {Text, "new-service", "installs a Windows service"},
    {Text, "sc create", "installs a Windows service"},
    {Text, "schtasks", "creates/changes a Windows scheduled task"},
    {Text, "netsh", "changes network or firewall settings"},
    {Text, "new-netfirewallrule", "changes firewall rules"},
    {Text, "set-mppreference", "changes antivirus settings"},
    {Text, "add-mppreference", "changes antivirus settings"},
    {Text, "icacls", "changes file permissions"},
    {Text, "takeown", "takes ownership of files"},
    {Text, "bcdedit", "modifies boot configuration"},
    {Text, "vssadmin", "modifies shadow copies/backups"},
    {Text, "cipher /w", "wipes disk free space"},
    {Text, "net user", "modifies user accounts"},
    {Text, "net localgroup", "modifies user groups"},
    {Text, "move-item", "moves files (can overwrite)"},
    // The built-in aliases of Remove-Item and Move-Item. As bare text "rm " would be found in
    // "form ", so they count only as whole words. "rmdir" is found by its row above.
    {Word, "rm", "deletes files or folders"},
    {Word, "ri", "deletes files or folders"},
    {Word, "mv", "moves files (can overwrite)"},
    {Word, "del", "deletes files"},
});

// cmd's commands and the system tools it is used with; whole words where a name could be part
// of another ("del" in "model").
constexpr auto kCmd = std::to_array<RiskyPattern>({
    {Text, "rd /s", "deletes a folder tree"},
    {Text, "rmdir /s", "deletes a folder tree"},
    {Word, "rd", "deletes a folder"},
    {Word, "rmdir", "deletes a folder"},
    {Word, "del", "deletes files"},
    {Word, "erase", "deletes files"},
    {Text, "format ", "may format a drive"},
    {Text, "diskpart", "modifies disk partitions"},
    {Text, "reg delete", "deletes registry keys"},
    {Text, "reg add", "modifies the registry"},
    {Text, "reg import", "modifies the registry"},
    {Text, "hklm", "touches machine-wide registry settings"},
    {Text, "shutdown", "shuts down or restarts the PC"},
    {Text, "taskkill", "force-kills a process"},
    {Text, "sc create", "installs a Windows service"},
    {Text, "sc delete", "removes a Windows service"},
    {Text, "sc config", "reconfigures a Windows service"},
    {Text, "sc stop", "stops a Windows service"},
    {Text, "net stop", "stops a Windows service"},
    {Text, "schtasks", "creates/changes a Windows scheduled task"},
    {Text, "netsh", "changes network or firewall settings"},
    {Text, "icacls", "changes file permissions"},
    {Text, "cacls", "changes file permissions"},
    {Text, "takeown", "takes ownership of files"},
    {Text, "bcdedit", "modifies boot configuration"},
    {Text, "vssadmin", "modifies shadow copies/backups"},
    {Text, "cipher /w", "wipes disk free space"},
    {Text, "net user", "modifies user accounts"},
    {Text, "net localgroup", "modifies user groups"},
    {Text, "certutil", "can download or decode files"},
    {Text, "bitsadmin", "downloads files"},
    {Text, "powershell", "runs PowerShell code"},
    {Text, "pwsh", "runs PowerShell code"},
    {Text, "mshta", "runs script code"},
    {Text, "rundll32", "runs code from a library"},
    {Text, "wmic", "can change system settings"},
    {Word, "move", "moves files (can overwrite)"},
    {Word, "ren", "renames files"},
    {Word, "rename", "renames files"},
    {Word, "copy", "copies files (can overwrite)"},
    {Word, "xcopy", "copies files (can overwrite)"},
    {Word, "robocopy", "copies or mirrors folders (can delete)"},
    {Word, "mklink", "creates links"},
    {Word, "setx", "changes the user's environment for good"},
});

// The first word of a pattern is the program and the others are conditions that must all hold.
// Words are parted by exactly one space, since a second space would add an empty condition. Case
// counts, as "dpkg -r" and "dpkg -P" are different options. Order matters for pipes too: "curl x |
// sh" meets the "sh" row first and is reported as code piped into a shell, while "curl x | tee y"
// gets the reason of the "curl" row.
constexpr auto kPosix = std::to_array<RiskyPattern>({
    // Deleting and moving
    {Command, "rm", "deletes files or folders"},
    {Command, "rmdir", "deletes a folder"},
    {Command, "unlink", "deletes a file"},
    {Command, "shred", "overwrites files beyond recovery"},
    {Command, "find -delete", "deletes the files it finds"},
    {Command, "truncate", "cuts files short or empties them"},
    {Command, "mv", "moves files (can overwrite)"},
    // Disks and filesystems
    {Command, "dd", "writes raw data (can overwrite a whole disk)"},
    {Command, "mkfs*", "FORMATS a drive"},
    {Command, "mkswap", "FORMATS a drive as swap"},
    {Command, "wipefs", "wipes a disk"},
    {Command, "fdisk", "modifies disk partitions"},
    {Command, "sfdisk", "modifies disk partitions"},
    {Command, "cfdisk", "modifies disk partitions"},
    {Command, "gdisk", "modifies disk partitions"},
    {Command, "sgdisk", "modifies disk partitions"},
    {Command, "parted", "modifies disk partitions"},
    {Command, "mount", "mounts a filesystem"},
    {Command, "umount", "unmounts a filesystem"},
    {WritesTo, "/dev/", "writes straight to a device"},
    // Accounts and permissions
    {Command, "passwd", "changes a password"},
    {Command, "chpasswd", "changes passwords"},
    {Command, "useradd", "modifies user accounts"},
    {Command, "userdel", "modifies user accounts"},
    {Command, "usermod", "modifies user accounts"},
    {Command, "adduser", "modifies user accounts"},
    {Command, "deluser", "modifies user accounts"},
    {Command, "groupadd", "modifies user groups"},
    {Command, "groupdel", "modifies user groups"},
    {Command, "groupmod", "modifies user groups"},
    {Command, "gpasswd", "modifies user groups"},
    {Command, "visudo", "changes who may act as root"},
    {Command, "chmod -R", "changes permissions of a whole folder tree"},
    {Command, "chmod --recursive", "changes permissions of a whole folder tree"},
    {Command, "chown -R", "changes the owner of a whole folder tree"},
    {Command, "chown --recursive", "changes the owner of a whole folder tree"},
    {Command, "chgrp -R", "changes the group of a whole folder tree"},
    // Services, scheduled jobs and power
    {Command, "systemctl", "controls system services or power"},
    {Command, "service", "starts or stops a system service"},
    {Command, "shutdown", "shuts down or restarts the computer"},
    {Command, "reboot", "restarts the computer"},
    {Command, "poweroff", "shuts down the computer"},
    {Command, "halt", "shuts down the computer"},
    {Command, "crontab", "creates/changes scheduled jobs"},
    // Processes
    {Command, "kill", "kills a process"},
    {Command, "pkill", "kills processes by name"},
    {Command, "killall", "kills processes by name"},
    // Network and firewall
    {Command, "iptables", "changes firewall rules"},
    {Command, "ip6tables", "changes firewall rules"},
    {Command, "nft", "changes firewall rules"},
    {Command, "ufw", "changes firewall rules"},
    {Command, "firewall-cmd", "changes firewall rules"},
    // Removing software
    {Command, "apt remove", "removes installed software"},
    {Command, "apt purge", "removes installed software"},
    {Command, "apt autoremove", "removes installed software"},
    {Command, "apt-get remove", "removes installed software"},
    {Command, "apt-get purge", "removes installed software"},
    {Command, "apt-get autoremove", "removes installed software"},
    {Command, "dpkg -r", "removes installed software"},
    {Command, "dpkg -P", "removes installed software"},
    {Command, "dpkg --remove", "removes installed software"},
    {Command, "dpkg --purge", "removes installed software"},
    {Command, "dnf remove", "removes installed software"},
    {Command, "yum remove", "removes installed software"},
    {Command, "zypper remove", "removes installed software"},
    {Command, "pacman -R", "removes installed software"},
    {Command, "snap remove", "removes installed software"},
    {Command, "flatpak uninstall", "removes installed software"},
    // Downloaded or built code
    {PipedInto, "sh", "executes code piped into a shell"},
    {PipedInto, "bash", "executes code piped into a shell"},
    {PipedInto, "dash", "executes code piped into a shell"},
    {PipedInto, "zsh", "executes code piped into a shell"},
    {PipedFrom, "curl", "downloads and may execute code"},
    {PipedFrom, "wget", "downloads and may execute code"},
    {Command, "eval", "executes dynamically-built code"},
    {Command, "base64 -d", "decodes hidden content"},
    {Command, "base64 --decode", "decodes hidden content"},
    // Acting as someone else; last, so that a row above names what is run that way
    {Command, "sudo", "runs a command as root"},
    {Command, "doas", "runs a command as root"},
    {Command, "pkexec", "runs a command as root"},
    {Command, "su", "switches to another user"},
});

// Device files a redirection may write to without asking.
constexpr std::array<std::string_view, 5> kHarmlessDevices = {
    "/dev/null", "/dev/stdout", "/dev/stderr", "/dev/tty", "/dev/fd/"};

// Opening brackets may stand before a word and closing ones after it, so "rm" is found in "(rm x)"
// and "del" in "{del}". A hyphen is in neither set, which keeps "rm" from being found in "rm-old".
bool starts_word(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '|' || c == '&' ||
           c == '(' || c == '{';
}

bool ends_word(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '|' || c == '&' ||
           c == ')' || c == '}';
}

// A hit without proper borders does not end the search; it goes on one character further. In "form
// rm x" the "rm" at index 2 fails because "o" stands before it, and the one at index 5 has a space
// on both sides and counts.
bool has_word(std::string_view text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        // The tests for the start and the end come first, so no character outside the text is
        // read.
        if ((at == 0 || starts_word(text[at - 1])) && (end == text.size() || ends_word(text[end])))
            return true;
    }
    return false;
}

// A star has a meaning only at the end of a pattern and may stand for nothing, so "mkfs*" fits
// both "mkfs" and "mkfs.ext4".
bool names_program(std::string_view pattern, std::string_view name) {
    if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return name == pattern;
}

// "-R" is given as "-R" or inside a cluster of short options ("-Rf", "-fR"); longer options
// and other words only as themselves.
bool given(std::string_view wanted, std::string_view word) {
    if (word == wanted) return true;
    // Only a dash with one character after it is looked for in clusters; "-delete" and
    // "--recursive" have been settled by the comparison above.
    const bool short_option = wanted.size() == 2 && wanted[0] == '-' && wanted[1] != '-';
    if (!short_option || word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
    // A cluster is letters only after its dash, so "-fR" gives "-R" but "-R2" does not. The search
    // starts at index 1 to skip the dash, and case counts: "-rf" does not give "-R".
    return std::all_of(word.begin() + 1, word.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }) &&
           word.find(wanted[1], 1) != std::string_view::npos;
}

// The parts are views into `text` and must not outlive it. Two spaces in a row give an empty part,
// while a single space at the end gives none.
std::vector<std::string_view> split_spaces(std::string_view text) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        parts.push_back(text.substr(0, space));
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    return parts;
}

// Tests one row against one simple command. A redirection row looks at the written targets alone
// and is settled before any word is read. The pipe rows add one condition on the command's place
// in a pipe and then go through the same word test as ordinary command rows.
bool runs(const RiskyPattern& row, const SimpleCommand& command) {
    if (row.kind == WritesTo) {
        return std::any_of(
            command.written.begin(), command.written.end(), [&](const std::string& target) {
                if (!target.starts_with(row.pattern)) return false;
                // An entry that ends in a slash excuses everything below it, such as "/dev/fd/3";
                // the others must match in full. So "/dev/ttyS0" still needs approval although it
                // begins with "/dev/tty". One target that is not excused is enough for the row to
                // match.
                return std::none_of(kHarmlessDevices.begin(), kHarmlessDevices.end(),
                                    [&](std::string_view device) {
                                        return device.ends_with('/') ? target.starts_with(device)
                                                                     : target == device;
                                    });
            });
    }
    if (row.kind == PipedInto && !command.reads_pipe) return false;
    if (row.kind == PipedFrom && !command.feeds_pipe) return false;

    // The pattern of a row must not be empty, because the first part is read without a check.
    const std::vector<std::string_view> parts = split_spaces(row.pattern);
    const auto& words = command.words;
    // Every command position is tried, since a simple command can hold more than one. For each,
    // the name that program_name gives is compared, not the word itself.
    for (std::size_t pos : command_positions(words)) {
        if (!names_program(parts[0], program_name(words[pos]))) continue;
        // Only words after the program count as its arguments, so options in front of it cannot
        // satisfy the row. When the program is the last word, the span is empty.
        const auto args = std::span(words).subspan(pos + 1);
        // A pattern of one word leaves nothing to test here, and all_of is true for an empty
        // range, so "rm" matches by name alone.
        const bool all_given = std::all_of(parts.begin() + 1, parts.end(), [&](std::string_view p) {
            // An option may stand anywhere among the later words, so "chmod 755 dir -R" matches
            // "chmod -R".
            if (p.starts_with('-')) {
                return std::any_of(args.begin(), args.end(),
                                   [&](const std::string& w) { return given(p, w); });
            }
            // A subcommand ("apt remove") is the first word that is not an option.
            const auto first = std::find_if(
                args.begin(), args.end(), [](const std::string& w) { return !w.starts_with('-'); });
            // "apt -y remove x" matches "apt remove" because "-y" is skipped, but "apt install
            // remove" does not, as its first plain word is "install". The test against the end
            // covers a program given with options alone or with nothing.
            return first != args.end() && *first == p;
        });
        if (all_given) return true;
    }
    return false;
}

}  // namespace

const std::span<const RiskyPattern> powershell_patterns = kPowerShell;
const std::span<const RiskyPattern> posix_patterns = kPosix;
const std::span<const RiskyPattern> cmd_patterns = kCmd;

std::optional<std::string> risky_row_reason(std::string_view command, platform::ShellKind shell) {
    if (shell == platform::ShellKind::PowerShell || shell == platform::ShellKind::Cmd) {
        const std::string lower = util::ascii_lower(command);
        const std::span<const RiskyPattern> rows = shell == platform::ShellKind::Cmd
                                                       ? std::span<const RiskyPattern>(kCmd)
                                                       : std::span<const RiskyPattern>(kPowerShell);
        for (const auto& row : rows) {
            const bool found = row.kind == Word ? has_word(lower, row.pattern)
                                                : lower.find(row.pattern) != std::string::npos;
            if (found) return std::string(row.reason);
        }
        return std::nullopt;
    }
    const std::vector<SimpleCommand> commands = split_commands(command);
    for (const auto& row : kPosix) {
        for (const auto& c : commands) {
            if (runs(row, c)) return std::string(row.reason);
        }
    }
    return std::nullopt;
}

std::optional<std::string> classify_command(std::string_view command, platform::ShellKind shell) {
    // The grammar decides; the table, where it has a row, names what the command does.
    auto unproven = unproven_reason(command, shell);
    if (!unproven) return std::nullopt;
    if (auto row = risky_row_reason(command, shell)) return row;
    return unproven;
}

}  // namespace ruvo::tools
