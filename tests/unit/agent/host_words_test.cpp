/*
 * Pins down the wording that depends on the user's machine: the same text id gives a different
 * sentence for Windows, for Linux with bash, for Linux with PowerShell and for Windows with cmd.
 * Some tests ask `host_text` directly with a prepared host. Others put that host in the tool
 * dependencies, build the registry and search its dumped catalogue, which shows that the host's
 * wording reaches the tool descriptions. `home_relative`, which shortens paths under the home
 * folder to `~`, is checked separately.
 */
#include "tools/host_words.hpp"

#include <gtest/gtest.h>

#include "agent/tool_set.hpp"
#include "hosts.hpp"

namespace ruvo::tools {
namespace {

using platform::ShellKind;

// Every variant's exact text: on Windows the words the tools were first written with, on Linux
// the same sentence for the machine at hand, with bash or PowerShell.
TEST(HostWords, EveryVariantIsExact) {
    const platform::Host win = testing::windows_host();
    // The two Linux hosts are requested with different shells, so a row whose Linux texts differ
    // depends on the shell, while one whose Linux texts agree depends on the system alone.
    const platform::Host bash = testing::debian_host(ShellKind::Bash);
    const platform::Host pwsh = testing::debian_host(ShellKind::PowerShell);
    // Shared by Windows and by Linux with PowerShell, because the ping advice follows the shell
    // and not the system: `-Count` here, `-c 4` in the bash row.
    const std::string ps_timeout =
        "Command timed out after 90s and was KILLED. Avoid long-running or interactive "
        "commands; add flags so it finishes quickly (e.g. -Count for ping), run it in smaller "
        "pieces, or use schedule_task for periodic work.";
    struct Case {
        HostText id;
        std::string windows, linux_bash, linux_pwsh;
    };
    // The raw strings in the path examples keep both backslashes, so the expected text really
    // contains doubled ones. `MachineFacts` is empty for the Windows host and filled in on Linux,
    // where the Downloads folder appears under its localized name, `~/Téléchargements`, instead of
    // an assumed English one.
    const Case cases[] = {
        {HostText::Computer, "Windows 11 PC", "Debian GNU/Linux 12 (bookworm) computer",
         "Debian GNU/Linux 12 (bookworm) computer"},
        {HostText::OwnComputer, "Windows PC", "Linux computer", "Linux computer"},
        {HostText::ShellAbility, "You CAN launch apps, run PowerShell, and read/write files.",
         "You CAN launch apps, run bash commands, and read/write files.",
         "You CAN launch apps, run PowerShell, and read/write files."},
        {HostText::ShellCommands, "shell/PowerShell commands", "shell commands",
         "shell/PowerShell commands"},
        {HostText::ShellDescription,
         "Run a PowerShell command and return its stdout/stderr. Powerful - use carefully.",
         "Run a bash command (bash -c, in the user's home folder) and return its stdout/stderr. "
         "Powerful - use carefully.",
         "Run a PowerShell command and return its stdout/stderr. Powerful - use carefully."},
        {HostText::ShellTimedOut, ps_timeout,
         "Command timed out after 90s and was KILLED. Avoid long-running or interactive "
         "commands; add flags so it finishes quickly (e.g. -c 4 for ping), run it in smaller "
         "pieces, or use schedule_task for periodic work.",
         ps_timeout},
        {HostText::ShellSpawnFailed, "failed to spawn powershell", "failed to spawn bash",
         "failed to spawn powershell"},
        {HostText::ShellNoOutput, "powershell did not produce output",
         "bash did not produce output", "powershell did not produce output"},
        {HostText::ZipByHand,
         "Compress-Archive in run_powershell (its quoting breaks on paths with spaces)",
         "zip or tar commands in run_powershell",
         "Compress-Archive in run_powershell (its quoting breaks on paths with spaces)"},
        {HostText::LaunchDescription,
         "Open an application, file, folder, or URL via Windows Start-Process.",
         "Open an application, file, folder, or URL: URLs, files and folders open in the "
         "desktop's default app; a program name found on PATH (e.g. gedit, firefox) is started "
         "with `args`.",
         "Open an application, file, folder, or URL: URLs, files and folders open in the "
         "desktop's default app; a program name found on PATH (e.g. gedit, firefox) is started "
         "with `args`."},
        {HostText::ClipboardGetDescription,
         "Read the current text contents of the Windows clipboard.",
         "Read the current text contents of the clipboard.",
         "Read the current text contents of the clipboard."},
        {HostText::ClipboardSetDescription, "Set the Windows clipboard text.",
         "Set the clipboard text.", "Set the clipboard text."},
        {HostText::NotifyDescription, "Show a Windows toast notification from RUVO.",
         "Show a desktop notification from RUVO.", "Show a desktop notification from RUVO."},
        {HostText::AccessibilityTree, "Windows accessibility tree",
         "desktop's accessibility tree (AT-SPI)", "desktop's accessibility tree (AT-SPI)"},
        {HostText::KeyExamples, "'enter', 'ctrl+c', 'alt+tab', 'win+r', 'ctrl+shift+escape'",
         "'enter', 'ctrl+c', 'alt+tab', 'ctrl+l', 'super'",
         "'enter', 'ctrl+c', 'alt+tab', 'ctrl+l', 'super'"},
        {HostText::DocumentPathExample, R"(C:\\Users\\me\\Downloads\\report.xlsx)",
         "/home/alice/Téléchargements/report.xlsx", "/home/alice/Téléchargements/report.xlsx"},
        {HostText::SearchRootExample, R"(C:\\Users\\me\\Documents)", "/home/alice/Documents",
         "/home/alice/Documents"},
        {HostText::MachineFacts, "",
         "THIS COMPUTER: Debian GNU/Linux 12 (bookworm). The user's home folder is /home/alice "
         "(`~`); their Desktop, Documents and Downloads folders are ~/Desktop, ~/Documents and "
         "~/Téléchargements. Paths use forward slashes (no drive letters). `run_powershell` runs "
         "your command with bash (`bash -c`), not PowerShell: write bash commands (ls, cat, "
         "grep, find, cp, mv, mkdir, curl...).",
         "THIS COMPUTER: Debian GNU/Linux 12 (bookworm). The user's home folder is /home/alice "
         "(`~`); their Desktop, Documents and Downloads folders are ~/Desktop, ~/Documents and "
         "~/Téléchargements. Paths use forward slashes (no drive letters). `run_powershell` runs "
         "your command with PowerShell (pwsh) on Linux."},
    };
    for (const Case& c : cases) {
        // The id is turned into a number so that a failure message can print which text was wrong.
        const auto id = static_cast<int>(c.id);
        EXPECT_EQ(host_text(c.id, win), c.windows) << "text " << id << " on Windows";
        EXPECT_EQ(host_text(c.id, bash), c.linux_bash) << "text " << id << " on Linux, bash";
        EXPECT_EQ(host_text(c.id, pwsh), c.linux_pwsh) << "text " << id << " on Linux, pwsh";
    }
}

TEST(HostWords, FoldersReadAsTheUserWritesThem) {
    struct Case {
        const char* path;
        const char* home;
        const char* shown;
    };
    // The home folder has to match up to a path separator: `/home/alicex` shares the letters of
    // `/home/alice` but stays as it is. A trailing slash on the home folder makes no difference,
    // so `/home/alice/a/b` still becomes `~/a/b`. An empty home shortens nothing.
    const Case cases[] = {
        {"/home/alice/Downloads", "/home/alice", "~/Downloads"},
        {"/home/alice", "/home/alice", "~"},
        {"/home/alice/a/b", "/home/alice/", "~/a/b"},
        {"/home/alicex/Downloads", "/home/alice", "/home/alicex/Downloads"},
        {"/mnt/data/Downloads", "/home/alice", "/mnt/data/Downloads"},
        {"/home/alice/Downloads", "", "/home/alice/Downloads"},
    };
    for (const Case& c : cases) EXPECT_EQ(home_relative(c.path, c.home), c.shown) << c.path;
}

// The whole catalogue a Linux model receives names no Windows facility or path.
TEST(HostWords, LinuxCatalogueSpeaksOfLinux) {
    agent::ToolSetDeps deps;
    // Only the host is filled in; the other dependencies keep their defaults, since the catalogue
    // is read and no tool is run.
    deps.platform.host = testing::debian_host(ShellKind::Bash);
    const std::string catalogue = agent::make_tool_registry(std::move(deps))->catalogue().dump();
    // The search runs over dumped JSON, where a backslash is written as two. The first literal is
    // therefore `C:` followed by two backslashes, which is how a drive path with a single one
    // looks after the dump.
    for (const char* windows_only :
         {"C:\\\\", "Windows", "PowerShell", "Start-Process", "Compress-Archive", "win+r"}) {
        EXPECT_EQ(catalogue.find(windows_only), std::string::npos) << windows_only;
    }
    // The searches above would also pass on an empty catalogue, so one sentence that must be
    // present is checked too.
    EXPECT_NE(catalogue.find("Run a bash command"), std::string::npos);
}

// With cmd as the shell (PowerShell missing or not answering), nothing the model receives
// tells it to write PowerShell, and the machine's folders are given as cmd writes them.
TEST(HostWords, WindowsWithCmdSpeaksOfCmd) {
    // Starts from the usual Windows host and replaces the shell, the system name and the folders,
    // so that each value expected below can be traced to a line here.
    platform::Host host = testing::windows_host();
    host.shell = ShellKind::Cmd;
    host.os_name = "Windows 10";
    host.home = "C:\\Users\\ann";
    host.desktop = "C:\\Users\\ann\\Desktop";
    host.documents = "C:\\Users\\ann\\Documents";
    // Downloads sits on another drive than the home folder, which shows that it is taken from its
    // own field and not built from `home`.
    host.downloads = "D:\\Downloads";
    // Unlike the Windows column of the table above, this text is not empty: with cmd the model has
    // to be told what `run_powershell` really runs. Folders appear as full paths, without the `~`
    // used on Linux.
    EXPECT_EQ(host_text(HostText::MachineFacts, host),
              "THIS COMPUTER: Windows 10. The user's home folder is C:\\Users\\ann; their Desktop, "
              "Documents and Downloads folders are C:\\Users\\ann\\Desktop, "
              "C:\\Users\\ann\\Documents and D:\\Downloads. `run_powershell` runs your command "
              "with cmd.exe (`cmd /c`), not PowerShell, which does not answer on this computer: "
              "write cmd commands (dir, type, copy, move, mkdir, findstr, where...), one per line "
              "or joined with &.");
    // The name follows `os_name`: "Windows 10" gives "Windows 10 PC", where the table's host gives
    // "Windows 11 PC".
    EXPECT_EQ(host_text(HostText::Computer, host), "Windows 10 PC");
    EXPECT_EQ(host_text(HostText::ShellSpawnFailed, host), "failed to spawn cmd");
    EXPECT_EQ(host_text(HostText::ShellDescription, host),
              "Run a cmd.exe command (cmd /c) and return its stdout/stderr. Powerful - use "
              "carefully.");

    agent::ToolSetDeps deps;
    // The host is copied rather than moved, because the loop at the end still reads it.
    deps.platform.host = host;
    const std::string catalogue = agent::make_tool_registry(std::move(deps))->catalogue().dump();
    // "Windows" is not in this list, unlike the Linux one, since this machine does run Windows;
    // only PowerShell's own words are ruled out.
    for (const char* powershell_only :
         {"PowerShell", "Start-Process", "Compress-Archive", "-Count"}) {
        EXPECT_EQ(catalogue.find(powershell_only), std::string::npos) << powershell_only;
    }
    EXPECT_NE(catalogue.find("Run a cmd.exe command"), std::string::npos);
    // These texts are also checked one by one, so the result does not depend on which of them the
    // catalogue includes. `MachineFacts` has to stay out of the list: its cmd wording says "not
    // PowerShell" on purpose and would fail the search.
    for (HostText id : {HostText::ShellAbility, HostText::ShellToolHint, HostText::ShellCommands,
                        HostText::ZipWarning, HostText::ZipByHand, HostText::ShellTimedOut,
                        HostText::ShellNoOutput, HostText::LaunchDescription}) {
        const std::string text = host_text(id, host);
        // An empty text would pass each search below without saying anything.
        EXPECT_FALSE(text.empty());
        for (const char* powershell_only :
             {"PowerShell", "Start-Process", "Compress-Archive", "-Count"})
            EXPECT_EQ(text.find(powershell_only), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace ruvo::tools
