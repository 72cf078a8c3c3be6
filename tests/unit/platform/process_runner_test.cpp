#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/posix/posix_process_runner.hpp"
#include "test_support.hpp"

namespace ruvo::platform {
namespace {

using namespace std::chrono_literals;
using ruvo::testing::ScopedEnv;
using ruvo::testing::seeded_bytes;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

// The script travels as a single argument after -c, so only the shell interprets its quotes. The
// 20 s default is far above what these scripts need and serves to turn a deadlock into timed_out.
ProcessSpec sh(const std::string& script, std::chrono::milliseconds timeout = 20s) {
    ProcessSpec spec;
    spec.program = "sh";
    spec.args = {"-c", script};
    spec.timeout = timeout;
    return spec;
}

// Absent, or a zombie that nobody has reaped yet.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The program name stands in parentheses and may itself contain one, so the search runs from
    // the end. In "12 (sh) S 1" the last one is at index 6 and the state letter two further on, at
    // 8.
    auto close = line.rfind(')');
    char state = close + 2 < line.size() ? line[close + 2] : 'X';
    return state == 'Z' || state == 'X';
}

// SIGKILL completes asynchronously in the kernel; give it a moment.
bool becomes_gone(pid_t pid) {
    // Up to 200 looks 10 ms apart, so about 2 s before the process counts as a survivor.
    for (int i = 0; i < 200; ++i) {
        if (process_gone(pid)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The scripts print $! first; stol stops at the newline, so later output does no harm. It throws
// when there are no digits, which is why callers assert that the output is not empty.
pid_t first_line_pid(const std::string& out) {
    return static_cast<pid_t>(std::stol(out));
}

TEST(PosixProcessRunner, DrainsBothPipesTogether) {
    // More than a pipe buffer on each stream, stderr in the middle: a reader that finishes
    // stdout before touching stderr deadlocks here until the time limit.
    PosixProcessRunner runner;
    auto r =
        runner.run(sh("head -c 1048576 /dev/zero | tr '\\0' o;"
                      "head -c 1048576 /dev/zero | tr '\\0' e >&2;"
                      "head -c 1048576 /dev/zero | tr '\\0' o"));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, std::string(2u << 20, 'o'));
    EXPECT_EQ(r->err, std::string(1u << 20, 'e'));
}

TEST(PosixProcessRunner, KeepsOnlyTheCapButStillDrains) {
    PosixProcessRunner runner;
    auto spec = sh("head -c 1048576 /dev/zero | tr '\\0' o; echo done >&2");
    // The cap applies to what is kept, not to what is read. The echo runs only after the 1 MiB
    // pipeline has ended, so "done" on stderr shows that the bytes beyond the first 1000 were
    // still taken off the pipe.
    spec.max_output_bytes = 1000;
    auto r = runner.run(spec);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->out, std::string(1000, 'o'));
    EXPECT_EQ(r->err, "done\n");
}

TEST(PosixProcessRunner, ReportsExitCodes) {
    struct Case {
        const char* script;
        int code;
    };
    // A child killed by a signal has no exit code and reports -1. A run over its time limit gives
    // -1 too, so the two flags are what tell them apart.
    const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", -1}};
    PosixProcessRunner runner;
    for (const auto& c : cases) {
        auto r = runner.run(sh(c.script));
        ASSERT_TRUE(r.ok()) << c.script;
        EXPECT_EQ(r->exit_code, c.code) << c.script;
        EXPECT_FALSE(r->timed_out) << c.script;
        EXPECT_FALSE(r->stopped) << c.script;
    }
}

TEST(PosixProcessRunner, StdinIsNull) {
    PosixProcessRunner runner;
    // Without stdin_text, cat must meet end of file at once and return 0. With a terminal or an
    // open pipe inherited as stdin it could wait until the time limit.
    auto r = runner.run(sh("cat; echo \"rc=$?\""));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->out, "rc=0\n");
}

TEST(PosixProcessRunner, TimeLimitKillsTheWholeGroup) {
    PosixProcessRunner runner;
    // The shell prints the id of its background sleep and then waits, so both are alive when the
    // 300 ms run out. Killing only the shell would leave the sleep running as an orphan.
    auto r = runner.run(sh("sleep 30 & echo $!; wait", 300ms));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->exit_code, -1);
    ASSERT_FALSE(r->out.empty());
    EXPECT_TRUE(becomes_gone(first_line_pid(r->out))) << "the grandchild survived the time limit";
}

TEST(PosixProcessRunner, StopRequestKillsTheWholeGroup) {
    PosixProcessRunner runner;
    std::stop_source stop;
    // Declared after the stop source, so it is joined before the source it refers to is destroyed.
    // The stop comes at 200 ms, well before the sleep's 30 s and the 60 s limit, so neither of
    // those can end the run first.
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    auto r = runner.run(sh("sleep 30 & echo $!; wait", 60s), stop.get_token());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->stopped);
    EXPECT_FALSE(r->timed_out);
    ASSERT_FALSE(r->out.empty());
    EXPECT_TRUE(becomes_gone(first_line_pid(r->out))) << "the grandchild survived the stop";
}

TEST(PosixProcessRunner, StopAlreadyRequestedStartsNothing) {
    PosixProcessRunner runner;
    TempDir dir;
    std::stop_source stop;
    stop.request_stop();
    // The script's only effect is a file, so its absence afterwards shows that the shell never
    // ran. A stop is a normal result with a flag, not an error.
    auto r = runner.run(sh("touch '" + (dir / "ran").string() + "'"), stop.get_token());
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->stopped);
    EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(PosixProcessRunner, ReturnsWhenTheChildExitsThoughABackgroundProgramHoldsThePipes) {
    // What `launch` does: the started program lives on with our pipes as its output.
    PosixProcessRunner runner;
    // The sleep holds the write ends for 30 s, longer than the 20 s limit. A runner that waited
    // for end of file on the pipes, and not for the shell's exit, would therefore show up as
    // timed_out.
    auto r = runner.run(sh("sleep 30 & echo $!; echo started", 20s));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->exit_code, 0);
    ASSERT_FALSE(r->out.empty());
    pid_t background = first_line_pid(r->out);
    EXPECT_NE(r->out.find("started\n"), std::string::npos);
    EXPECT_FALSE(process_gone(background)) << "a program left running must not be killed";
    ::kill(background, SIGKILL);
}

TEST(PosixProcessRunner, ProgramLeftInTheBackgroundKeepsWritingAfterTheRun) {
    // The program writes to both pipes for about a second after the command has returned;
    // with the read ends closed its first write would kill it with SIGPIPE.
    TempDir dir;
    const auto marker = dir / "lived";
    PosixProcessRunner runner;
    // The background loop takes at least 20 × 0.05 s = 1 s. A run() that returns within 600 ms
    // cannot have waited for it, and the marker, touched after the last write, cannot exist yet.
    const auto start = std::chrono::steady_clock::now();
    auto r =
        runner.run(sh("(i=0; while [ $i -lt 20 ]; do echo out; echo err >&2; sleep 0.05; "
                      "i=$((i+1)); done; touch '" +
                      marker.string() + "') & echo started"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_NE(r->out.find("started\n"), std::string::npos);
    EXPECT_LT(took, 600ms) << "run() waited for the background program";
    EXPECT_FALSE(std::filesystem::exists(marker));
    bool lived = false;
    // Waits up to 5 s for a loop of about one second, leaving room for a slow machine.
    for (int i = 0; i < 500 && !lived; ++i) {
        std::this_thread::sleep_for(10ms);
        lived = std::filesystem::exists(marker);
    }
    EXPECT_TRUE(lived) << "the background program died before it finished writing";
}

TEST(PosixProcessRunner, FeedsStdinText) {
    struct Case {
        const char* what;
        std::string script;
        std::string text;
        std::string expected_out;
    };
    // 4 MiB each way: a runner that writes all of stdin before reading stdout deadlocks.
    const std::string big = seeded_bytes(4u << 20, 7);
    const Case cases[] = {
        {"exact bytes", "cat", "h\xc3\xa9llo \xf0\x9f\x90\xbe\n\"q\" 'x'\n\n",
         "h\xc3\xa9llo \xf0\x9f\x90\xbe\n\"q\" 'x'\n\n"},
        {"empty text is end of file", "cat; echo \"rc=$?\"", "", "rc=0\n"},
        {"more than the pipes hold, both ways", "cat", big, big},
        // The rest of the text is dropped without a SIGPIPE here (this test does not ignore it).
        {"child reads only a little", "head -c 5", big, big.substr(0, 5)},
        {"child never reads", "echo done", big, "done\n"},
    };
    PosixProcessRunner runner;
    for (const auto& c : cases) {
        auto spec = sh(c.script);
        spec.stdin_text = c.text;
        auto r = runner.run(spec);
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_FALSE(r->timed_out) << c.what;
        EXPECT_EQ(r->exit_code, 0) << c.what;
        // Compared inside EXPECT_TRUE so that a mismatch prints a size and not 4 MiB of random
        // bytes.
        EXPECT_TRUE(r->out == c.expected_out) << c.what << ": " << r->out.size() << " bytes";
    }
}

TEST(PosixProcessRunner, ChildGetsDefaultSignalState) {
    // This program blocks SIGINT/SIGTERM and ignores SIGPIPE; children must not inherit that.
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    auto old_pipe = ::signal(SIGPIPE, SIG_IGN);

    PosixProcessRunner runner;
    ProcessSpec spec;
    // Started directly, without a shell in between that could change the signal state. /proc/self
    // is then cat itself, so the output describes the child as the runner made it.
    spec.program = "cat";
    spec.args = {"/proc/self/status"};
    auto r = runner.run(spec);

    ::signal(SIGPIPE, old_pipe);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    // Checked only after this process has its own mask and handler back, because a failed ASSERT
    // leaves the test at once and would carry the changes into later tests.
    ASSERT_TRUE(r.ok());
    // A status line reads as the field name, a colon, a tab and 16 hex digits; the + 2 steps over
    // the colon and the tab.
    auto mask = [&](const std::string& field) {
        auto at = r->out.find(field + ":\t");
        EXPECT_NE(at, std::string::npos) << field;
        return at == std::string::npos
                   ? 0ull
                   : std::stoull(r->out.substr(at + field.size() + 2, 16), nullptr, 16);
    };
    // Signal n is bit n - 1 of the mask: SIGTERM, 15, is 0x4000 and SIGPIPE, 13, is 0x1000.
    auto bit = [](int sig) { return 1ull << (sig - 1); };
    EXPECT_EQ(mask("SigBlk") & bit(SIGTERM), 0u) << "SIGTERM still blocked in the child";
    EXPECT_EQ(mask("SigIgn") & bit(SIGPIPE), 0u) << "SIGPIPE still ignored in the child";
}

TEST(PosixProcessRunner, RunsInTheWorkingDirectory) {
    PosixProcessRunner runner;
    TempDir dir;
    auto spec = sh("pwd -P");
    spec.working_dir = dir.path();
    auto r = runner.run(spec);
    ASSERT_TRUE(r.ok());
    // The temporary folder may be reached through a symbolic link; pwd -P and canonical() both
    // resolve it, so the two paths can be compared.
    EXPECT_EQ(r->out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(PosixProcessRunner, SpawnFailuresAreErrors) {
    TempDir dir;
    write_text(dir / "plain", "echo not executable\n");
    // Executable and with the ELF magic, but no valid header follows, so the failure comes from
    // exec itself and not from the lookup or the permissions. The literal is split because the E
    // would otherwise be read as a further hex digit of \x7f.
    write_text(dir / "garbage", std::string("\x7f"
                                            "ELFnot really",
                                            14));
    ::chmod((dir / "garbage").c_str(), 0755);
    PosixProcessRunner runner;
    for (std::string program : {std::string("ruvo-no-such-program"), (dir / "plain").string(),
                                (dir / "garbage").string()}) {
        ProcessSpec spec;
        spec.program = program;
        auto r = runner.run(spec);
        ASSERT_FALSE(r.ok()) << program;
        // All three failures give the same message and kind; the particular reason is carried in
        // the cause.
        EXPECT_EQ(r.error().message, kSpawnFailed) << program;
        EXPECT_EQ(r.error().kind, util::ErrorKind::SpawnFailed) << program;
        EXPECT_NE(r.error().cause, nullptr) << program;
    }
}

TEST(PosixProcessRunner, FindProgramSearchesPathForExecutables) {
    TempDir first, second;
    write_text(first / "tool", "#!/bin/sh\n");  // not executable: skipped
    write_text(second / "tool", "#!/bin/sh\n");
    ::chmod((second / "tool").c_str(), 0755);
    ScopedEnv env;
    env.set("PATH", first.path().string() + ":" + second.path().string());
    PosixProcessRunner runner;
    EXPECT_EQ(runner.find_program("tool"), second / "tool");
    EXPECT_EQ(runner.find_program("absent"), std::nullopt);
    // A name given with its folder is not searched for in PATH, but it must still be executable:
    // the copy in the first folder is refused here too.
    EXPECT_EQ(runner.find_program((second / "tool").string()), second / "tool");
    EXPECT_EQ(runner.find_program((first / "tool").string()), std::nullopt);
}

}  // namespace
}  // namespace ruvo::platform
