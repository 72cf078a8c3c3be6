/*
 * Checks how a script is handed to PowerShell or bash and how its output, exit code, time limit
 * and cancellation become one tool result. The text helpers are driven by tables of inputs and
 * expected strings. The run tests start real child processes through PosixProcessRunner, with
 * StandIn putting an executable under PowerShell's name on PATH. What a test finds therefore
 * depends on PATH at the moment of the call, so a StandIn has to be built before the run and stay
 * in scope until it ends.
 */
#include "tools/system/shell_command.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hosts.hpp"
#include "platform/posix/posix_process_runner.hpp"
#include "test_support.hpp"
#include "tool_call.hpp"
#include "util/stop_join.hpp"
#include "util/text.hpp"

namespace ruvo::tools {
namespace {

using namespace std::chrono_literals;
using ruvo::testing::ScopedEnv;
using ruvo::testing::TempDir;

// The text says 90s even in the test that passes a 300ms limit: the message is fixed and does not
// follow the limit given to the call.
constexpr const char* kTimedOut =
    "Command timed out after 90s and was KILLED. Avoid long-running or interactive commands; add "
    "flags so it finishes quickly (e.g. -Count for ping), run it in smaller pieces, or use "
    "schedule_task for periodic work.";

// The Windows way: PowerShell, found on PATH.
ToolResult run_powershell(platform::ProcessRunner& runner, const std::string& script,
                          const CallEnv& env, std::chrono::milliseconds limit = kScriptTimeLimit) {
    // The Windows host selects PowerShell although the runner starts processes the POSIX way, so
    // the PowerShell path is exercised without Windows.
    return run_shell_command(runner, testing::windows_host(), script, env, limit);
}

// Puts the test suite's stand-in on PATH under the given names, ahead of everything else.
class StandIn {
  public:
    // With keep_path false, PATH holds nothing but the temporary directory, so programs installed
    // on the machine cannot be found. An empty name list then means that no shell exists at all.
    explicit StandIn(std::initializer_list<const char*> names, bool keep_path = true) {
        for (const char* name : names) {
            // Without an overwrite option copy_file throws if the target exists, so a name may
            // appear once in the list.
            std::filesystem::copy_file(RUVO_FAKE_POWERSHELL, bin_ / name);
            std::filesystem::permissions(bin_ / name, std::filesystem::perms::owner_all);
        }
        // PATH may be unset, in which case getenv returns null and must not reach std::string. The
        // old value is copied into the new string before set() runs, because changing the
        // environment can invalidate the pointer.
        const char* old = std::getenv("PATH");
        env_.set("PATH", bin_.path().string() + (keep_path && old ? std::string(":") + old : ""));
    }

    // An executable file under `name` that the system refuses to start.
    void add_unstartable(const char* name) {
        // The bytes begin with the ELF magic but no valid header follows. The literal is split
        // because E and F are hex digits and would otherwise be read as part of \x7f; 14 is that
        // one byte plus the 13 characters after it.
        ruvo::testing::write_text(bin_ / name, std::string("\x7f"
                                                           "ELFnot really",
                                                           14));
        // The execute bit is set so that the start fails because of the content and not because of
        // a missing permission.
        std::filesystem::permissions(bin_ / name, std::filesystem::perms::owner_all);
    }

  private:
    // Declared before env_, so the directory exists when the constructor builds PATH and is
    // removed after env_ is destroyed.
    TempDir bin_;
    ScopedEnv env_;
};

// Each UTF-16 unit is written low byte first: "A" becomes 41 00, which is QQA=. The euro sign
// gives AC 20, and the emoji gives the surrogate pair D83D DE00, written as 3D D8 00 DE.
TEST(EncodePowershellCommand, IsBase64OfUtf16le) {
    struct Case {
        std::string script;
        std::string encoded;
    };
    const Case cases[] = {
        {"", ""},
        {"A", "QQA="},
        {"A\xE2\x82\xAC\xF0\x9F\x98\x80", "QQCsID3YAN4="},  // BMP and a surrogate pair
        {"\xFF", "/f8="},                                   // invalid byte -> U+FFFD
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_powershell_command(c.script), c.encoded) << c.script;
}

// A sequence that starts well but is cut short gives one replacement for the bytes read so far.
// Where the second byte can't follow the lead at all, each byte is replaced by itself, so ED A0 80
// gives three.
TEST(DecodeUtf8Lossy, ReplacesEachInvalidSequenceOnce) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain \xC3\xA9 \xF0\x9F\x90\xB1", "plain \xC3\xA9 \xF0\x9F\x90\xB1"},
        {"\xC3\x28", r + "("},                // lead byte without continuation
        {"a\xE2\x82", "a" + r},               // truncated at the end: one replacement
        {"\xF0\x9F\x98x", r + "x"},           // truncated four-byte sequence
        {"\xED\xA0\x80", r + r + r},          // encoded surrogate
        {"\xC0\xAF", r + r},                  // overlong
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(util::to_valid_utf8(c.in), c.out);
}

// 9000 two-byte characters are 18000 bytes. The limit counts characters, so 8000 of them remain,
// which is 16000 bytes; a byte limit of 8000 would fail here.
TEST(ShapeScriptOutput, CutsAtCharactersNotBytes) {
    std::string out;
    for (int i = 0; i < 9000; ++i) out += "\xC3\xA9";
    auto text = shape_script_output(out, "", 0);
    EXPECT_EQ(text.size(), 16000u);
}

// Stderr is consulted when stdout has nothing but blank lines. The chosen line is trimmed, which
// also removes the \r of Windows line endings.
TEST(FirstOutputLine, IsTheFirstNonBlankLineStdoutFirst) {
    struct Case {
        std::string out;
        std::string err;
        std::string line;
    };
    const Case cases[] = {
        {"\n   \n  first line  \nsecond", "", "first line"},
        {"\r\nwindows line\r\nnext\r\n", "", "windows line"},
        {"\n  \n\r\n", "", ""},
        {"", "", ""},
        {"", "  \nonly stderr\n", "only stderr"},
        {"out", "err", "out"},
    };
    for (const auto& c : cases) EXPECT_EQ(first_output_line(c.out, c.err), c.line) << c.out;
}

// `text` is compared with the output when `ok` is true and with the error message when it is
// false.
struct ScriptCase {
    const char* name;
    std::string script;
    bool ok;
    std::string text;
};

// The same scripts go to both hosts, so they are written in shell syntax that the PowerShell
// substitute also has to run. A non-zero exit makes the result an error, and the [stderr] label
// appears when both streams have text. Blank output counts as none, so the exit code is reported
// instead.
TEST(RunShellCommand, ShapesOutputAndExitCodeInBothShells) {
    StandIn standin({"powershell"});
    const ScriptCase cases[] = {
        {"stderr only, exit 1", "echo b >&2; exit 1", false, "b"},
        {"both streams", "printf a; printf b >&2", true, "a\n[stderr]\nb"},
        {"nothing, exit 3", "exit 3", false, "(no output, exit code 3)"},
        {"nothing, exit 0", "true", true, "(no output, exit code 0)"},
        {"blank output", "printf '  \\n\\t\\n'", true, "(no output, exit code 0)"},
        {"trimmed", "printf '\\n  x y  \\n\\n'; printf ' \\n' >&2", true, "x y"},
        {"long output", "head -c 10000 /dev/zero | tr '\\0' z", true, std::string(8000, 'z')},
        {"invalid UTF-8", "printf 'a\\377b'", true,
         "a\xEF\xBF\xBD"
         "b"},
        {"quotes, lines, non-ASCII",
         "printf '%s\\n' \"it's\" 'say \"hi\"'\necho 'Gr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5 \xF0\x9F\x90\xB1'",
         true,
         "it's\nsay \"hi\"\nGr\xC3\xBC\xC3\x9F"
         "e \xE6\x97\xA5 \xF0\x9F\x90\xB1"},
    };
    platform::PosixProcessRunner runner;
    TempDir home;
    platform::Host bash = testing::debian_host();
    // Bash starts in the host's home folder, so this must be a directory that exists on the
    // machine running the tests.
    bash.home = home.path();
    for (const platform::Host& host : {testing::windows_host(), bash}) {
        for (const auto& c : cases) {
            auto r = testing::text_of(run_shell_command(runner, host, c.script, CallEnv{}));
            ASSERT_EQ(r.ok(), c.ok) << c.name << ": " << (r.ok() ? *r : r.error().message);
            EXPECT_EQ(r.ok() ? *r : r.error().message, c.text) << c.name;
        }
    }
}

// The closing `true` matters: the test before it fails in a non-interactive shell, and its status
// 1 would otherwise become the script's exit code and turn the result into an error.
TEST(RunShellCommand, BashRunsInTheHomeFolderAsAPlainShell) {
    platform::PosixProcessRunner runner;
    TempDir home;
    platform::Host host = testing::debian_host();
    host.home = home.path();
    // Not a login shell, not interactive: no profile or rc file changes what runs.
    auto r = testing::text_of(run_shell_command(
        runner, host, "pwd; shopt -q login_shell && echo login; [[ $- == *i* ]] && echo i; true",
        CallEnv{}));
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The temporary path may lead through a symbolic link, so its resolved form is compared.
    EXPECT_EQ(*r, std::filesystem::canonical(home.path()).string());
}

// The advice is worded for the shell in use: the ping example is -c 4 here and -Count for
// PowerShell.
TEST(RunShellCommand, BashErrorsSpeakOfBash) {
    platform::PosixProcessRunner runner;
    platform::Host host = testing::debian_host();
    host.home = "/";
    auto r = testing::text_of(run_shell_command(runner, host, "sleep 30", CallEnv{}, 300ms));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, util::ErrorKind::TimedOut);
    EXPECT_EQ(r.error().message,
              "Command timed out after 90s and was KILLED. Avoid long-running or interactive "
              "commands; add flags so it finishes quickly (e.g. -c 4 for ping), run it in "
              "smaller pieces, or use schedule_task for periodic work.");

    // From here PATH is one empty directory, so bash itself can't be found and the error names it.
    StandIn no_bash({}, /*keep_path=*/false);
    r = testing::text_of(run_shell_command(runner, host, "echo hi", CallEnv{}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, util::ErrorKind::SpawnFailed);
    EXPECT_EQ(r.error().message, "failed to spawn bash");
}

TEST(ChooseShell, FollowsTheSettingAndWhatIsInstalled) {
    platform::PosixProcessRunner runner;
    // Looked up before PATH is changed, because both the table and the reduced PATH below need the
    // real location.
    const auto bash = runner.find_program("bash");
    ASSERT_TRUE(bash.has_value());
    {
        StandIn with_pwsh({"pwsh"});
        const auto pwsh = runner.find_program("pwsh");
        struct Case {
            ShellPreference preference;
            platform::ShellKind kind;
            std::filesystem::path program;
        };
        for (const Case& c :
             {Case{ShellPreference::Auto, platform::ShellKind::PowerShell, *pwsh},
              Case{ShellPreference::PowerShell, platform::ShellKind::PowerShell, *pwsh},
              Case{ShellPreference::Bash, platform::ShellKind::Bash, *bash}}) {
            const ChosenShell chosen = choose_shell(c.preference, runner);
            EXPECT_EQ(chosen.kind, c.kind);
            EXPECT_EQ(chosen.program, c.program);
        }
    }
    // Without PowerShell anywhere on PATH, auto is bash; asking for PowerShell still gets it
    // (and its clear spawn error) rather than a shell the user did not choose.
    ScopedEnv path;
    // Bash's own directory stays on PATH so that it can still be found. If PowerShell lives there
    // too, the case can't be set up and the test is skipped.
    path.set("PATH", bash->parent_path().string());
    if (runner.find_program("pwsh") || runner.find_program("powershell"))
        GTEST_SKIP() << "PowerShell is installed next to bash";
    EXPECT_EQ(choose_shell(ShellPreference::Auto, runner).kind, platform::ShellKind::Bash);
    const ChosenShell forced = choose_shell(ShellPreference::PowerShell, runner);
    EXPECT_EQ(forced.kind, platform::ShellKind::PowerShell);
    // An empty program path marks a shell that was chosen but not found.
    EXPECT_TRUE(forced.program.empty());
}

TEST(RunShellCommand, FallsBackToPwsh) {
    StandIn standin({"pwsh"});
    platform::PosixProcessRunner runner;
    auto r = testing::text_of(run_powershell(runner, "echo from pwsh", CallEnv{}));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, "from pwsh");
}

// Here `powershell` is found on PATH but fails to start. Output from pwsh shows that a failed
// start, and not just a failed lookup, moves on to the next name.
TEST(RunShellCommand, PowershellThatCannotStartGivesWayToPwsh) {
    StandIn standin({"pwsh"});
    standin.add_unstartable("powershell");
    platform::PosixProcessRunner runner;
    auto r = testing::text_of(run_powershell(runner, "echo from pwsh", CallEnv{}));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, "from pwsh");
}

TEST(RunShellCommand, NeitherProgramRunnable) {
    StandIn absent({}, /*keep_path=*/false);
    platform::PosixProcessRunner runner;
    auto r = testing::text_of(run_powershell(runner, "echo hi", CallEnv{}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "failed to spawn powershell");
    EXPECT_EQ(r.error().kind, util::ErrorKind::SpawnFailed);

    // Both found but neither starts: the runner's reason is kept as the cause.
    StandIn broken({}, /*keep_path=*/false);
    // `absent` is still in scope, but keep_path is false, so the new PATH leaves its directory
    // out.
    broken.add_unstartable("powershell");
    broken.add_unstartable("pwsh");
    r = testing::text_of(run_powershell(runner, "echo hi", CallEnv{}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "failed to spawn powershell");
    EXPECT_EQ(r.error().kind, util::ErrorKind::SpawnFailed);
    // Checked before the next line dereferences the cause.
    ASSERT_NE(r.error().cause, nullptr);
    EXPECT_EQ(r.error().cause->message, platform::kSpawnFailed);
}

// The script would print after 30 seconds, while the limit is 300ms; the fixed message replaces
// any output.
TEST(RunShellCommand, TimeLimitKillsWithFixedMessage) {
    StandIn standin({"powershell"});
    platform::PosixProcessRunner runner;
    auto r = testing::text_of(run_powershell(runner, "sleep 30; echo late", CallEnv{}, 300ms));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, kTimedOut);
    EXPECT_EQ(r.error().kind, util::ErrorKind::TimedOut);
}

// The stop comes after 200ms, and `sleep 30` would end before the 60s limit. An ignored stop would
// therefore show up as a success and not as a timeout.
TEST(RunShellCommand, CancelAndShutdownKillTheChild) {
    StandIn standin({"powershell"});
    platform::PosixProcessRunner runner;

    std::stop_source user;
    std::stop_source program;
    // Two stop sources are joined into one token, and just `user` is stopped: one of the two is
    // enough to end the command.
    const util::StopJoin turn(user.get_token(), program.get_token());
    CallEnv cancelled;
    cancelled.stop = turn.token();
    auto canceller = ruvo::testing::stop_after(user, 200ms);
    auto r = testing::text_of(run_powershell(runner, "sleep 30", cancelled, 60s));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Command was cancelled and its process was KILLED.");
    EXPECT_EQ(r.error().kind, util::ErrorKind::Cancelled);

    // This time the token comes straight from its source, without a join, and the result has the
    // same message and kind.
    std::stop_source shutdown;
    CallEnv stopping;
    stopping.stop = shutdown.get_token();
    auto stopper = ruvo::testing::stop_after(shutdown, 200ms);
    r = testing::text_of(run_powershell(runner, "sleep 30", stopping, 60s));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Command was cancelled and its process was KILLED.");
    EXPECT_EQ(r.error().kind, util::ErrorKind::Cancelled);
}

}  // namespace
}  // namespace ruvo::tools
