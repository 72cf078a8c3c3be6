#include "tools/risky_patterns.hpp"

#include "util/text.hpp"

namespace ruvo::tools {

const std::array<RiskyPattern, 43> risky_patterns = {{
    {"remove-itemproperty", "modifies the registry"},
    {"remove-item", "deletes files or folders"},
    {"rmdir", "deletes a folder"},
    {"rd /s", "deletes a folder tree"},
    {"del ", "deletes files"},
    {"erase ", "deletes files"},
    {"clear-recyclebin", "permanently empties the recycle bin"},
    {"format-volume", "FORMATS a drive"},
    {"format ", "may format a drive"},
    {"diskpart", "modifies disk partitions"},
    {"clear-disk", "wipes a disk"},
    {"reg delete", "deletes registry keys"},
    {"reg add", "modifies the registry"},
    {"hklm", "touches machine-wide registry settings"},
    {"shutdown", "shuts down or restarts the PC"},
    {"restart-computer", "restarts the PC"},
    {"stop-computer", "shuts down the PC"},
    {"stop-process", "force-kills a process"},
    {"taskkill", "force-kills a process"},
    {"stop-service", "stops a Windows service"},
    {"set-service", "reconfigures a Windows service"},
    {"invoke-expression", "executes dynamically-built code"},
    {"iex ", "executes dynamically-built code"},
    {"| iex", "executes downloaded code"},
    {"downloadstring", "downloads and may execute code"},
    {"-encodedcommand", "runs a hidden encoded command"},
    {"-enc ", "runs a hidden encoded command"},
    {"set-executionpolicy", "changes script security policy"},
    {"new-service", "installs a Windows service"},
    {"sc create", "installs a Windows service"},
    {"schtasks", "creates/changes a Windows scheduled task"},
    {"netsh", "changes network or firewall settings"},
    {"new-netfirewallrule", "changes firewall rules"},
    {"set-mppreference", "changes antivirus settings"},
    {"add-mppreference", "changes antivirus settings"},
    {"icacls", "changes file permissions"},
    {"takeown", "takes ownership of files"},
    {"bcdedit", "modifies boot configuration"},
    {"vssadmin", "modifies shadow copies/backups"},
    {"cipher /w", "wipes disk free space"},
    {"net user", "modifies user accounts"},
    {"net localgroup", "modifies user groups"},
    {"move-item", "moves files (can overwrite)"},
}};

std::optional<std::string> classify_command(std::string_view command) {
    const std::string lower = util::ascii_lower(command);
    for (const auto& row : risky_patterns) {
        if (lower.find(row.pattern) != std::string::npos) return std::string(row.reason);
    }
    return std::nullopt;
}

}  // namespace ruvo::tools
