// The Windows process runner, its long-running children and the detached start, against a
// helper program of the tests' own (test_child.exe) and the system's cmd.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/program_start.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_child_process.hpp"
#include "platform/windows/win_process_runner.hpp"
#include "test_support.hpp"
#include "util/text.hpp"

namespace ruvo::platform {
namespace {

using namespace std::chrono_literals;
using ruvo::testing::ScopedEnv;
using ruvo::testing::TempDir;

// The helper program is looked for beside the running test binary, so the tests do not depend on
// the folder they are started from.
std::filesystem::path here() {
    return running_program().parent_path();
}

// ProcessSpec takes the program as UTF-8. Going through the wide string keeps a build folder with
// a non-ASCII name intact, which a narrow path conversion in the ANSI code page might not.
std::string helper() {
    return os::win::utf8_of((here() / L"test_child.exe").wstring());
}

// The first of args picks the helper's mode. The default limit of 30 s turns a hung child into a
// timed_out result instead of a test run that never ends.
ProcessSpec child(std::vector<std::string> args, std::chrono::milliseconds timeout = 30s) {
    ProcessSpec spec;
    spec.program = helper();
    spec.args = std::move(args);
    spec.timeout = timeout;
    return spec;
}

// A process handle becomes signaled when the process ends, so a wait of zero that times out means
// it still runs. Opening it is not proof enough: an ended process can still be opened while
// somebody holds a handle to it.
bool alive(DWORD pid) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return false;
    const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return running;
}

// Ending a job completes asynchronously; give it a moment.
bool becomes_gone(DWORD pid) {
    // 300 tries with 10 ms between them give the process at least 3 s to disappear.
    for (int i = 0; i < 300; ++i) {
        if (!alive(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(WinCommandLine, ArgumentsSurviveTheRoundTripThroughTheChildsParser) {
    // Each argument as the child's C runtime reads it back: the quoting rules around quotes and
    // backslashes are where a hand-made command line goes wrong.
    const std::vector<std::string> args = {
        "plain",
        "two words",
        "",
        R"(say "hi")",
        R"(C:\path with space\)",
        R"(trailing\\)",
        R"(back\"quote)",
        R"(\\server\share)",
        "tab\there",
        "Привет, 世界 🐱",
        R"(a\\\"b)",
    };
    WinProcessRunner runner;
    std::vector<std::string> argv = {"args"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = runner.run(child(argv));
    ASSERT_TRUE(r.ok()) << r.error().full();
    std::string expected;
    // The empty argument must show up as an empty line here; if it were sent without quotes it
    // would vanish and the output would be one line short.
    for (const auto& a : args) expected += a + "\n";
    EXPECT_EQ(r.value().out, expected);
    EXPECT_EQ(r.value().exit_code, 0);
}

TEST(WinCommandLine, CmdGetsItsCommandTextVerbatim) {
    // Everything after /c goes inside one outer pair of quotes with its own quotes and backslashes
    // untouched. The added /s makes cmd strip exactly that outer pair, so the command text comes
    // out as it was given.
    EXPECT_EQ(win::command_line_of(L"C:\\Windows\\System32\\cmd.exe",
                                   {"/d", "/c", R"(echo "a b" & dir "C:\x\")"}),
              LR"("C:\Windows\System32\cmd.exe" /d /s /c "echo "a b" & dir "C:\x\"")");
    // /s given already is not doubled; other programs' arguments are quoted as usual.
    EXPECT_EQ(win::command_line_of(L"cmd.exe", {"/s", "/c", "ver"}), LR"("cmd.exe" /s /c "ver")");
    // The special treatment hangs on the program being cmd, not on the /c: here /c is an ordinary
    // argument and "x y" is quoted only for its space.
    EXPECT_EQ(win::command_line_of(L"C:\\a b\\tool.exe", {"/c", "x y"}),
              LR"("C:\a b\tool.exe" /c "x y")");
}

TEST(WinCommandLine, CmdRunsTheTextAsTyped) {
    WinProcessRunner runner;
    ProcessSpec spec;
    spec.program = "cmd";
    spec.args = {"/d", "/c", R"(echo "quoted words" & echo second)"};
    spec.timeout = 30s;
    auto r = runner.run(spec);
    ASSERT_TRUE(r.ok()) << r.error().full();
    // The space before the first line end is right: echo prints everything up to the &, and the
    // text has a space there.
    EXPECT_EQ(r.value().out, "\"quoted words\" \r\nsecond\r\n");
    EXPECT_EQ(r.value().exit_code, 0);
}

TEST(WinConsoleText, KeepsUtf8AndReadsTheRestInTheCodePage) {
    struct Case {
        std::string bytes;
        unsigned code_page;
        std::string text;
    };
    // Bytes that form UTF-8 stay as they are whatever the code page. 0x8f and 0x82 are
    // continuation bytes without a lead byte, so those two texts cannot be UTF-8 and are
    // converted. In the last case 0xd1 is a lead byte whose partner is missing at the very end,
    // which still counts as UTF-8.
    const Case cases[] = {
        {"plain", 866, "plain"},
        {"\xd0\x9f\xd1\x80\xd0\xb8", 866, "\xd0\x9f\xd1\x80\xd0\xb8"},  // UTF-8 "При"
        {"\x8f\xe0\xa8", 866, "\xd0\x9f\xd1\x80\xd0\xb8"},              // CP866 "При"
        {"caf\x82", 437, "caf\xc3\xa9"},                                // CP437 "café"
        // A UTF-8 sequence cut off by the size cap is no reason to read the rest as CP866.
        {"\xd0\x9f\xd1", 866, "\xd0\x9f\xd1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win::console_text(c.bytes, c.code_page), c.text) << c.bytes;
}

TEST(WinProcessRunner, ReportsExitCodesAndBothStreams) {
    WinProcessRunner runner;
    // A nonzero code is still a successful run: ok() says that the program ran, and exit_code says
    // what it answered.
    for (int code : {0, 1, 42, 255}) {
        auto r = runner.run(child({"exit", std::to_string(code)}));
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_EQ(r.value().exit_code, code);
        EXPECT_FALSE(r.value().timed_out);
    }
    // More than a pipe buffer on each stream, in turns: a reader that finishes one stream
    // before the other deadlocks until the time limit.
    auto r = runner.run(child({"burst", "1048576"}));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_FALSE(r.value().timed_out);
    // The helper alternates blocks of 4096 bytes, 256 of them per stream. Equality also needs the
    // default output cap to be no smaller than 1 MiB.
    EXPECT_EQ(r.value().out, std::string(1048576, 'o'));
    EXPECT_EQ(r.value().err, std::string(1048576, 'e'));
}

TEST(WinProcessRunner, KeepsOnlyTheCapButStillDrains) {
    WinProcessRunner runner;
    auto spec = child({"burst", "1048576"});
    // The child goes on to write 1 MiB. A runner that stopped reading at 1000 bytes but kept the
    // pipe open would leave it blocked in a write until the time limit, and the exit code would
    // not be 0.
    spec.max_output_bytes = 1000;
    auto r = runner.run(spec);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r.value().exit_code, 0);
    EXPECT_EQ(r.value().out, std::string(1000, 'o'));
}

TEST(WinProcessRunner, StdinIsClosedOrFed) {
    WinProcessRunner runner;
    // Without stdin_text the child has to see the end of its input at once. If its input stayed
    // open, cat would wait in its read until the 10 s limit.
    auto closed = runner.run(child({"cat"}, 10s));
    ASSERT_TRUE(closed.ok()) << closed.error().full();
    EXPECT_FALSE(closed.value().timed_out);
    EXPECT_EQ(closed.value().out, "");

    auto spec = child({"cat"});
    // At 3 MiB the input is far larger than a pipe buffer, and cat writes back while it reads.
    // Feeding and draining must therefore overlap; writing all the input first would block both
    // sides.
    const std::string big = ruvo::testing::seeded_bytes(3u << 20, 7);
    spec.stdin_text = big;
    // Converting to UTF-8 can lengthen the text, so the cap lies well above the 3 MiB sent.
    spec.max_output_bytes = 8u << 20;
    auto fed = runner.run(spec);
    ASSERT_TRUE(fed.ok()) << fed.error().full();
    // Not valid UTF-8, so read in the console's code page: compare the size only then.
    EXPECT_FALSE(fed.value().timed_out);
    EXPECT_GE(fed.value().out.size(), big.size());

    auto text = child({"cat"});
    text.stdin_text = "Grüße\nzwei\n";
    auto echoed = runner.run(text);
    ASSERT_TRUE(echoed.ok());
    // Valid UTF-8 comes back byte for byte, and the line feeds are not turned into CR LF.
    EXPECT_EQ(echoed.value().out, "Grüße\nzwei\n");
}

TEST(WinProcessRunner, RunsInANonAsciiWorkingFolder) {
    TempDir dir;
    const auto folder = dir.path() / std::filesystem::path(L"Папка 文件");
    std::filesystem::create_directories(folder);
    WinProcessRunner runner;
    auto spec = child({"cwd"});
    spec.working_dir = folder;
    auto r = runner.run(spec);
    ASSERT_TRUE(r.ok()) << r.error().full();
    // The helper ends the folder with a newline, hence the trim. The path is built from UTF-16
    // because a narrow string would be read in the ANSI code page.
    EXPECT_EQ(std::filesystem::path(os::win::utf16_of(std::string(util::trim(r.value().out)))),
              folder);
}

TEST(WinProcessRunner, TimeLimitAndStopEndTheWholeTree) {
    WinProcessRunner runner;
    {
        const auto started = std::chrono::steady_clock::now();
        // In this mode the helper starts a sleeping copy of itself, prints its process id and
        // sleeps for 60 s. The limit must leave it time to print that id, which is parsed below
        // from the output kept despite the timeout.
        auto r = runner.run(child({"tree"}, 1500ms));
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_TRUE(r.value().timed_out);
        EXPECT_EQ(r.value().exit_code, -1);
        // Well below the helper's 60 s sleep, so the run cannot have ended by waiting the child
        // out.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
        const auto grandchild = static_cast<DWORD>(std::stoul(r.value().out));
        EXPECT_TRUE(becomes_gone(grandchild)) << grandchild;
    }
    {
        std::stop_source source;
        auto stopper = ruvo::testing::stop_after(source, 1500ms);
        auto r = runner.run(child({"tree"}, 60s), source.get_token());
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_TRUE(r.value().stopped);
        // With a limit of 60 s the stop comes first, and the result must tell the two causes
        // apart.
        EXPECT_FALSE(r.value().timed_out);
        const auto grandchild = static_cast<DWORD>(std::stoul(r.value().out));
        EXPECT_TRUE(becomes_gone(grandchild)) << grandchild;
    }
    std::stop_source already;
    already.request_stop();
    // A stop requested before the run is reported as a stopped result, not as an error, and there
    // is no output.
    auto none = runner.run(child({"exit", "0"}), already.get_token());
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().stopped);
    EXPECT_EQ(none.value().out, "");
}

TEST(WinProcessRunner, FindsProgramsAndReportsSpawnFailures) {
    WinProcessRunner runner;
    const auto cmd = runner.find_program("cmd");
    ASSERT_TRUE(cmd.has_value());
    // The bare name was completed with .exe. The comparison ignores case because the spelling on
    // disk may vary.
    EXPECT_EQ(util::ascii_lower(os::win::utf8_of(cmd->filename().wstring())), "cmd.exe");
    EXPECT_TRUE(runner.find_program(helper()).has_value());
    // Without its extension, as a path.
    EXPECT_TRUE(runner.find_program(helper().substr(0, helper().size() - 4)).has_value());
    EXPECT_FALSE(runner.find_program("no-such-program-here").has_value());
    EXPECT_FALSE(runner.find_program("").has_value());

    ProcessSpec spec;
    spec.program = "no-such-program-here";
    auto r = runner.run(spec);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, util::ErrorKind::SpawnFailed);

    // A batch file with arguments would have them read by cmd's own rules: refused.
    TempDir dir;
    ruvo::testing::write_text(dir / "x.bat", "@echo %1\r\n");
    // The same spec is reused with a program that does exist, so the failure below comes from the
    // refusal and not from the search.
    spec.program = os::win::utf8_of((dir / "x.bat").wstring());
    // If cmd expanded %1 to this text, the & would end the echo and calc would run as a second
    // command.
    spec.args = {"a&calc"};
    auto batch = runner.run(spec);
    ASSERT_FALSE(batch.ok());
    EXPECT_EQ(batch.error().kind, util::ErrorKind::SpawnFailed);
}

TEST(WinChildProcess, SplitsLinesAndEndsWhenItsInputCloses) {
    WinProcessRunner runner;
    // The handlers fill these variables while the test waits, so mu guards them. They are declared
    // before c and are destroyed after it, so the references the handlers capture outlive the
    // child object.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> out_lines, err_lines;
    std::optional<int> exit_code;
    ChildHandlers handlers;
    handlers.out_line = [&](std::string line) {
        std::lock_guard lock(mu);
        out_lines.push_back(std::move(line));
    };
    handlers.err_line = [&](std::string line) {
        std::lock_guard lock(mu);
        err_lines.push_back(std::move(line));
    };
    handlers.exited = [&](int code) {
        std::lock_guard lock(mu);
        exit_code = code;
        cv.notify_all();
    };
    ChildSpec spec;
    spec.program = helper();
    spec.args = {"lines"};
    auto c = runner.start_child(spec, handlers);
    ASSERT_TRUE(c.ok()) << c.error().full();
    // A line of input only sends the helper round its read loop again; it ends when the input
    // closes.
    ASSERT_TRUE(c.value()->write("ignored\n").ok());
    c.value()->terminate();
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return exit_code.has_value(); }));
    EXPECT_EQ(*exit_code, 7);  // it ended by itself, within the grace
    // The CR goes with the LF that ends "one". All lines must have been delivered before exited is
    // called, since the test compares them as soon as it sees the code.
    EXPECT_EQ(out_lines, (std::vector<std::string>{"one", "two"}));
    // "three" has no newline, so it is handed over when the stream ends.
    EXPECT_EQ(err_lines, (std::vector<std::string>{"three"}));
    lock.unlock();
    // Once the child has ended, a write reports an error.
    EXPECT_FALSE(c.value()->write("late").ok());
}

TEST(WinChildProcess, EnvironmentLeavesSecretsOutAndTerminateEndsTheTree) {
    ScopedEnv env;
    env.set("NVIDIA_API_KEY", "nv-secret");
    env.set("RUVO_SECRET_X", "s");
    env.set("RUVO_KEEP", "kept");
    // Windows compares variable names without regard to case, so Ruvo_Keep has to replace the
    // inherited RUVO_KEEP rather than stand beside it.
    const std::wstring block =
        win::child_environment_block({{"Ruvo_Keep", "replaced"}, {"NEW", "1"}});
    std::vector<std::wstring> entries;
    // The block is a run of NAME=value strings, each ended by a NUL, with one more NUL at the end.
    // For A=1, B=2 the position goes 0, 4, 8 and stops at the closing NUL.
    for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
        const std::size_t end = block.find(L'\0', at);
        entries.push_back(block.substr(at, end - at));
        at = end + 1;
    }
    // Callers include the = in the prefix, so a longer name that merely starts the same way does
    // not match.
    auto has = [&](const std::wstring& prefix) {
        for (const auto& e : entries)
            if (util::ascii_upper(os::win::utf8_of(e))
                    .starts_with(util::ascii_upper(os::win::utf8_of(prefix))))
                return true;
        return false;
    };
    EXPECT_FALSE(has(L"NVIDIA_API_KEY="));
    EXPECT_FALSE(has(L"RUVO_SECRET_X="));
    EXPECT_TRUE(std::find(entries.begin(), entries.end(), L"Ruvo_Keep=replaced") != entries.end());
    EXPECT_FALSE(std::find(entries.begin(), entries.end(), L"RUVO_KEEP=kept") != entries.end());
    EXPECT_TRUE(has(L"NEW=1"));
    EXPECT_TRUE(has(L"PATH="));

    WinProcessRunner runner;
    std::mutex mu;
    std::condition_variable cv;
    std::string first;
    std::optional<int> exit_code;
    ChildHandlers handlers;
    handlers.out_line = [&](std::string line) {
        std::lock_guard lock(mu);
        if (first.empty()) first = line;
        cv.notify_all();
    };
    handlers.exited = [&](int code) {
        std::lock_guard lock(mu);
        exit_code = code;
        cv.notify_all();
    };
    ChildSpec spec;
    spec.program = helper();
    spec.args = {"tree"};
    auto c = runner.start_child(spec, handlers);
    ASSERT_TRUE(c.ok()) << c.error().full();
    DWORD grandchild = 0;
    {
        std::unique_lock lock(mu);
        // The process id must have arrived before terminate is called; otherwise there might be no
        // grandchild yet to end.
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return !first.empty(); }));
        grandchild = static_cast<DWORD>(std::stoul(first));
    }
    c.value()->terminate();  // it ignores its input: ended after the grace
    {
        std::unique_lock lock(mu);
        // The 20 s are shorter than the helper's 60 s sleep, so an exit seen here is the work of
        // terminate. Had the helper ended by itself, the code would be 0.
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return exit_code.has_value(); }));
        EXPECT_EQ(*exit_code, -1);
    }
    EXPECT_TRUE(becomes_gone(grandchild));

    // A child's environment, seen by the child itself.
    ChildSpec probe;
    probe.program = helper();
    probe.args = {"env", "NVIDIA_API_KEY"};
    std::string seen;
    ChildHandlers h2;
    h2.out_line = [&](std::string line) {
        std::lock_guard lock(mu);
        seen = line;
    };
    // out_line sets seen without waking anyone, so this call ends the wait; without it the wait
    // would only look again when its 20 s are over.
    h2.exited = [&](int) {
        std::lock_guard lock(mu);
        cv.notify_all();
    };
    auto p = runner.start_child(probe, h2);
    ASSERT_TRUE(p.ok());
    // Declared after p, the lock is released before p is destroyed, so a handler still running
    // then can take mu.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen, "<unset>");
}

TEST(WinProgramStart, StartsADetachedProgram) {
    TempDir dir;
    // The name has a character outside ASCII, so it must also survive the way through cmd's
    // command line.
    const auto marker = dir.path() / std::filesystem::path(L"started ✓.txt");
    // cmd writes the file, so the start is seen, not assumed.
    ASSERT_TRUE(start_program_detached(
                    L"C:\\windows\\system32\\cmd.exe",
                    {"/d", "/c", "echo yes>\"" + os::win::utf8_of(marker.wstring()) + "\""})
                    .ok());
    bool seen = false;
    // The file appears some time after the start returns, so it is polled for at least 10 s before
    // giving up.
    for (int i = 0; i < 500 && !seen; ++i) {
        seen = std::filesystem::exists(marker);
        if (!seen) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(seen);
    // A program that does not exist is reported by the start itself.
    EXPECT_FALSE(start_program_detached(here() / L"no-such.exe", {}).ok());
}

}  // namespace
}  // namespace ruvo::platform
