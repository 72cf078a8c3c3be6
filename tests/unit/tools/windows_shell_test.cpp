// The agent's shell on Windows: which shell is chosen (PowerShell only when it answers) and
// commands run through cmd, with the real runner.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "platform/program_start.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_host.hpp"
#include "platform/windows/win_process_runner.hpp"
#include "test_support.hpp"
#include "tools/host_words.hpp"
#include "tools/system/shell_command.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

using namespace std::chrono_literals;
using platform::HostOs;
using platform::ShellKind;
using ruvo::testing::ScopedEnv;
using ruvo::testing::TempDir;

std::filesystem::path here() {
    return platform::running_program().parent_path();
}

// Wine's ntdll.dll exports wine_get_version and the one in Windows does not. The module is already
// loaded in every process, so its handle is only looked up and needs no release.
bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string system32() {
    wchar_t buf[MAX_PATH];
    // On success the result is the length without the closing null, which is what the string below
    // is built from.
    const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
    return os::win::utf8_of(std::wstring(buf, n));
}

// A host fixed to cmd whatever shell the machine would choose, for tests that rely on cmd's own
// syntax.
platform::Host cmd_host() {
    return platform::windows_host(ShellKind::Cmd, {});
}

TEST(WindowsShell, PowerShellThatPrintsNothingGivesWayToCmd) {
    // A stand-in powershell.exe that starts and ends without a word, as some systems' stub does.
    ScopedEnv env;
    // The stub's folder comes first so that it hides a real PowerShell, and the system folder
    // stays on the path for cmd.exe.
    env.set("PATH", os::win::utf8_of((here() / L"stub-shell").wstring()) + ";" + system32());
    platform::WinProcessRunner runner;
    // Makes sure the stub is found, so that the choice of cmd below comes from its silence and not
    // from a missing program.
    ASSERT_TRUE(runner.find_program("powershell").has_value());
    const ChosenShell chosen = choose_shell(ShellPreference::Auto, runner, HostOs::Windows);
    EXPECT_EQ(chosen.kind, ShellKind::Cmd);
    EXPECT_EQ(util::ascii_lower(os::win::utf8_of(chosen.program.filename().wstring())), "cmd.exe");
    // Asked for by name, PowerShell is kept whatever it answers; cmd likewise.
    EXPECT_EQ(choose_shell(ShellPreference::PowerShell, runner, HostOs::Windows).kind,
              ShellKind::PowerShell);
    EXPECT_EQ(choose_shell(ShellPreference::Cmd, runner, HostOs::Windows).kind, ShellKind::Cmd);
}

TEST(WindowsShell, TheSystemsOwnShellIsChosenByWhatAnswers) {
    platform::WinProcessRunner runner;
    const ChosenShell chosen = choose_shell(ShellPreference::Auto, runner, HostOs::Windows);
    // Only under Wine is the outcome known beforehand. On Windows either shell may be chosen, and
    // the command below shows that it really answers.
    if (under_wine()) {
        // Wine's powershell.exe is a stub that prints nothing.
        EXPECT_EQ(chosen.kind, ShellKind::Cmd);
    }
    platform::Host host = cmd_host();
    // The chosen kind and program replace the cmd defaults together, since the command must suit
    // the program that runs it. echo works in both shells.
    host.shell = chosen.kind;
    host.shell_program = chosen.program;
    auto r = run_shell_command(runner, host, "echo shell-answers", CallEnv{});
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r.value().text, "shell-answers");
}

TEST(WindowsShell, CmdRunsScriptsWithUtf8AndExitCodes) {
    TempDir dir;
    // Wide literals, because a narrow string would be converted through the active code page,
    // which may lack Cyrillic letters or the cup sign.
    const std::filesystem::path folder = dir.path() / std::filesystem::path(L"Отчёты 2024");
    std::filesystem::create_directories(folder);
    std::ofstream(folder / std::filesystem::path(L"café ☕.txt")) << "x";
    platform::WinProcessRunner runner;
    const platform::Host host = cmd_host();

    auto listed = run_shell_command(
        runner, host, "dir /b \"" + os::win::utf8_of(folder.wstring()) + "\"", CallEnv{});
    ASSERT_TRUE(listed.ok()) << listed.error().full();
    EXPECT_EQ(listed.value().text, "café ☕.txt");

    // Lines run one after another; the last one's exit code counts.
    auto lines = run_shell_command(runner, host, "echo Привет\r\n\r\necho second", CallEnv{});
    ASSERT_TRUE(lines.ok()) << lines.error().full();
    // The empty line prints nothing, and the line break at the end of the output is cut off while
    // the one between the lines stays.
    EXPECT_EQ(lines.value().text, "Привет\r\nsecond");

    auto failed = run_shell_command(runner, host, "dir \"C:\\no such folder here\"", CallEnv{});
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find("[stderr]"), std::string::npos) << failed.error().message;

    // The stub is told to sleep, so the call can only end in time through the 1500 ms limit.
    auto slow = run_shell_command(
        runner, host,
        "\"" + os::win::utf8_of((here() / L"stub-shell" / L"powershell.exe").wstring()) +
            "\" sleep 60000",
        CallEnv{}, 1500ms);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().kind, util::ErrorKind::TimedOut);
    EXPECT_EQ(slow.error().message, host_text(HostText::ShellTimedOut, host));
    // The message has to carry the hint on ping for this host, not merely say that time ran out.
    EXPECT_NE(slow.error().message.find("-n 4 for ping"), std::string::npos);
}

}  // namespace
}  // namespace ruvo::tools
