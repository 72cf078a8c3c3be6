#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/freedesktop/xdg_app_launcher.hpp"
#include "platform/posix/shell_words.hpp"
#include "test_support.hpp"

namespace ruvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ruvo::testing::read_text;
using ruvo::testing::ScopedEnv;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

using Words = std::vector<std::string>;

TEST(SplitShellWords, GroupsWordsTheWayAShellDoes) {
    struct Case {
        const char* text;
        Words words;
    };
    // Touching pieces form one word: a'b c'"d e"f is "ab cd ef". Empty quotes still make a word.
    // Within double quotes a backslash goes away before a quote, a backslash, a dollar or a
    // newline and stays before other characters such as x and n. A backslash at the very end is
    // kept.
    const Case cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"  a  b\tc\nd ", {"a", "b", "c", "d"}},
        {"'one two' x", {"one two", "x"}},
        {R"('single keeps \ and " and $X')", {R"(single keeps \ and " and $X)"}},
        {R"("double \"q\" \\ \$HOME \x \n")", {R"(double "q" \ $HOME \x \n)"}},
        {R"(four\ five \'six\')", {"four five", "'six'"}},
        {R"('' "" x)", {"", "", "x"}},
        {R"(a'b c'"d e"f)", {"ab cd ef"}},
        // Nothing is expanded and nothing is an operator.
        {"$HOME * ~/x a|b;c >out #not-a-comment $(id)",
         {"$HOME", "*", "~/x", "a|b;c", ">out", "#not-a-comment", "$(id)"}},
        {"joined\\\nline \"in\\\nside\"", {"joinedline", "inside"}},
        {"h\xc3\xa9llo \xf0\x9f\x90\xbe", {"h\xc3\xa9llo", "\xf0\x9f\x90\xbe"}},
        {"trailing\\", {"trailing\\"}},
    };
    for (const auto& c : cases) {
        auto words = split_shell_words(c.text);
        ASSERT_TRUE(words.ok()) << c.text;
        EXPECT_EQ(*words, c.words) << c.text;
    }
}

TEST(SplitShellWords, UnclosedQuotesAreErrors) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Positions count from 1 and name the quote that was left open, not the end of the text. In
    // the last row the escaped quote at 4 and the closed pair at 7 and 12 are passed over, leaving
    // the one at 18.
    const Case cases[] = {
        {"'abc", "unbalanced quote in args: the ' at character 1 is never closed"},
        {"a \"b c", "unbalanced quote in args: the \" at character 3 is never closed"},
        {R"(x "escaped \" is not a close)",
         "unbalanced quote in args: the \" at character 3 is never closed"},
        {R"(it\'s 'fine' but 'this)",
         "unbalanced quote in args: the ' at character 18 is never closed"},
    };
    for (const auto& c : cases) {
        auto words = split_shell_words(c.text);
        ASSERT_FALSE(words.ok()) << c.text;
        EXPECT_EQ(words.error().message, c.message) << c.text;
    }
}

void make_executable(const fs::path& p, const std::string& script) {
    write_text(p, script);
    ::chmod(p.c_str(), 0755);
}

// A line of /proc/<pid>/status, after "Field:\t".
std::string status_field(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 matches at the start of the line only. The 2 added to the name's
        // length skips the colon and tab. A field that is not found gives an empty string.
        if (line.rfind(field + ":\t", 0) == 0) return line.substr(field.size() + 2);
    }
    return {};
}

// Fields of /proc/<pid>/stat after the command name: [0] state, [1] ppid, [2] pgrp, [3] session.
std::vector<std::string> stat_fields(int pid) {
    std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself hold spaces and parentheses, so the fields start after the last
    // ")" and the space behind it: "42 (a b) S 7 42 42" gives S, 7, 42, 42. On empty text npos + 2
    // wraps round to 1 and substr throws, which zombie_children catches.
    std::istringstream in(text.substr(text.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    return fields;
}

std::vector<int> zombie_children() {
    std::vector<int> zombies;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        try {
            auto f = stat_fields(std::stoi(name));
            // A child that has ended stays in /proc in state Z until its parent waits for it, so
            // an entry with our pid as parent is one the launcher did not reap.
            if (f.size() > 1 && f[0] == "Z" && std::stoi(f[1]) == ::getpid()) {
                zombies.push_back(std::stoi(name));
            }
        } catch (const std::exception&) {
            // gone while read
        }
    }
    return zombies;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return pred();
}

class LauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("HOME", home.path().string());
        env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    }

    // A stand-in for the desktop's handler: records its arguments, then does `then`.
    void fake_handler(const std::string& name, const std::string& then) {
        // The arguments are written one per line to a temporary name and then renamed, so a test
        // polling for "opened" finds a complete file or none. `then` runs after the rename, so the
        // record exists even when the handler fails or lingers.
        make_executable(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                        (record / "opened.tmp").string() + "'\nmv '" +
                                        (record / "opened.tmp").string() + "' '" +
                                        (record / "opened").string() + "'\n" + then + "\n");
    }
    std::string opened() {
        // The placeholder text makes a handler that did not run show up as a plain mismatch in the
        // comparison.
        if (!eventually([&] { return fs::exists(record / "opened"); })) return "(nothing opened)";
        return read_text(record / "opened");
    }

    TempDir home, bin, record;
    ScopedEnv env;
};

// Gives the first process whose comm matches, or 0 for none. The kernel cuts comm to 15
// characters, so a longer name would not be found; "ruvo-detached" has 13.
int find_by_name(const std::string& comm) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "comm");
        std::string c;
        if (std::getline(in, c) && c == comm) return std::stoi(name);
    }
    return 0;
}

TEST_F(LauncherTest, StartsAProgramByNameWithItsArgsInTheHomeFolder) {
    // The working folder goes on the first line and each argument follows in brackets, which makes
    // empty or wrongly joined arguments visible.
    make_executable(bin / "ruvo-probe",
                    "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > '" +
                        (record / "tmp").string() + "'\nmv '" + (record / "tmp").string() + "' '" +
                        (record / "ran").string() + "'\n");
    XdgAppLauncher launcher;
    auto r = launcher.launch("ruvo-probe", R"('one two' "three \"3\"" four\ five $HOME *)");
    ASSERT_TRUE(r.ok()) << r.error().full();
    ASSERT_TRUE(eventually([&] { return fs::exists(record / "ran"); })) << "the program never ran";
    std::istringstream lines(read_text(record / "ran"));
    std::string cwd, line;
    std::getline(lines, cwd);
    Words args;
    while (std::getline(lines, line)) args.push_back(line);
    // $HOME and * arrive as typed, since no shell expands the arguments on the way.
    EXPECT_EQ(args, (Words{"[one two]", "[three \"3\"]", "[four five]", "[$HOME]", "[*]"}));
    // The temporary folder may be reached through a symlink, so it is resolved before the
    // comparison.
    EXPECT_EQ(fs::path(cwd), fs::canonical(home.path()));
}

TEST_F(LauncherTest, StartedProgramIsDetachedFromThisOne) {
    // A program of its own name, so that it can be found; no shell in between that could
    // reset what it inherited.
    fs::copy_file("/bin/sleep", bin / "ruvo-detached");
    // This program's own state, as the agent runs: SIGPIPE ignored, SIGINT/SIGTERM blocked,
    // and a descriptor open without close-on-exec.
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    // Blocked and ignored signals survive both fork and exec, so the launcher has to reset them
    // for the new program.
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);
    auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    // /dev/zero is easy to recognise among the program's descriptors if this one slips through.
    const int inherited = ::open("/dev/zero", O_RDONLY);

    XdgAppLauncher launcher;
    // Sleeping 7 seconds outlasts the 5 second search below; the test kills the program once it is
    // done.
    auto r = launcher.launch("ruvo-detached", "7");

    ::close(inherited);
    ::signal(SIGPIPE, old_pipe);
    // All three are put back before the first ASSERT, which leaves the test on failure and would
    // hand the changed state to later tests.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ASSERT_TRUE(r.ok()) << r.error().full();

    int pid = 0;
    // The process carries this name only once its exec has happened, so the checks below see the
    // program itself and not a fork still on its way there.
    ASSERT_TRUE(eventually([&] { return (pid = find_by_name("ruvo-detached")) != 0; }));
    const auto stat = stat_fields(pid);
    ASSERT_GE(stat.size(), 4u);
    EXPECT_NE(stat[0], "Z");
    // Being a child of ours would leave a zombie here when the program ends.
    EXPECT_NE(std::stoi(stat[1]), ::getpid()) << "still our child";
    EXPECT_NE(std::stoi(stat[3]), ::getsid(0)) << "still in our session";
    // Signals 32 and 33 belong to the C library, which sets them up in every program itself
    // (and refuses to let a program change them); a parent started with them ignored passes
    // that on through any exec.
    const unsigned long long libc_own = (1ULL << 31) | (1ULL << 32);
    // Signal n is bit n - 1, hence the shifts by 31 and 32. SIGPIPE is 13, so had it stayed
    // ignored the mask would show 1000.
    EXPECT_EQ(std::stoull(status_field(pid, "SigIgn"), nullptr, 16) & ~libc_own, 0ULL)
        << status_field(pid, "SigIgn");
    // SIGINT is 2 and SIGTERM 15; left blocked they would read as 4002 at the end.
    EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
    const fs::path fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const char* fd : {"0", "1", "2"}) EXPECT_EQ(fs::read_symlink(fd_dir / fd), "/dev/null");
    for (const auto& fd : fs::directory_iterator(fd_dir)) {
        // A descriptor that closes meanwhile gives an empty path through the error code instead of
        // an exception.
        std::error_code ec;
        EXPECT_NE(fs::read_symlink(fd.path(), ec), "/dev/zero") << "a descriptor of ours leaked";
    }
    // Covers any helper process the launcher forked to detach the program, not just the program.
    EXPECT_EQ(zombie_children(), std::vector<int>{}) << "a process of the launch was not reaped";
    ::kill(pid, SIGKILL);
}

TEST_F(LauncherTest, ErrorsTheModelCanActOn) {
    write_text(bin / "ruvo-plain", "not a program\n");
    // Executable, but with no #! line and no binary header, so exec refuses it. execvp would pass
    // such a file to sh; the message expected below requires that this does not happen.
    make_executable(home / "garbage", "neither a script nor a binary\n");
    struct Case {
        std::string target;
        std::string args;
        std::string message;
    };
    // Targets are quoted as typed, with "~" unexpanded, and one of blanks alone counts as empty.
    // The sh row fails on its arguments although the program exists.
    const Case cases[] = {
        {"ruvo-no-such-thing", "", "no program, file or folder named 'ruvo-no-such-thing'"},
        {"~/missing.txt", "", "no program, file or folder named '~/missing.txt'"},
        {"/nonexistent/dir/app", "", "no program, file or folder named '/nonexistent/dir/app'"},
        {"  ", "", "nothing to launch: the target is empty"},
        {"ruvo-plain", "",
         "'ruvo-plain' was found at " + (bin / "ruvo-plain").string() + " but is not executable"},
        {"sh", "-c 'exit", "unbalanced quote in args: the ' at character 4 is never closed"},
        {"~/garbage", "", "could not start '~/garbage': Exec format error"},
    };
    XdgAppLauncher launcher;
    for (const auto& c : cases) {
        auto r = launcher.launch(c.target, c.args);
        ASSERT_FALSE(r.ok()) << c.target;
        EXPECT_EQ(r.error().message, c.message) << c.target;
    }
    EXPECT_EQ(zombie_children(), std::vector<int>{});
}

TEST_F(LauncherTest, FilesFoldersAndUrlsGoToTheDesktopHandler) {
    write_text(home / "notes.txt", "hello\n");
    fs::create_directory(home / "My Folder");
    struct Case {
        std::string target;
        std::string opened;
    };
    // "~" and bare names resolve to full paths in the home folder, while URLs pass through
    // untouched. The space in the first URL must not split it, as that would record two lines.
    const Case cases[] = {
        {"~/notes.txt", (home / "notes.txt").string() + "\n"},
        {"notes.txt", (home / "notes.txt").string() + "\n"},
        {(home / "My Folder").string(), (home / "My Folder").string() + "\n"},
        {"https://example.org/a?b=c d", "https://example.org/a?b=c d\n"},
        {"mailto:cat@example.org", "mailto:cat@example.org\n"},
    };
    fake_handler("xdg-open", "exit 0");
    XdgAppLauncher launcher;
    for (const auto& c : cases) {
        // Otherwise opened() would return the previous row's record at once.
        fs::remove(record / "opened");
        // Args mean nothing to a handler and are not passed.
        auto r = launcher.launch(c.target, "--ignored 'x");
        // The args hold an unclosed quote, which fails a program launch, so success shows that
        // they are not even split here.
        ASSERT_TRUE(r.ok()) << c.target << ": " << r.error().full();
        EXPECT_EQ(opened(), c.opened) << c.target;
    }
}

TEST_F(LauncherTest, HandlerFailuresAndFallbacks) {
    // The argument is how long a handler is watched for an early failure before the launch counts
    // as a success.
    XdgAppLauncher launcher(300ms);
    // A handler that fails at once: its documented reason. (Watched long enough that a busy
    // machine still sees it end; the answer comes as soon as it does.)
    fake_handler("xdg-open", "exit 4");
    auto failed = XdgAppLauncher(10s).launch("https://example.org/", "");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message,
              "the desktop could not open 'https://example.org/': xdg-open exited with code 4 "
              "(no application could open it)");

    // A handler that stays with the application it started: success after the watch.
    fs::remove(record / "opened");
    // exec turns the handler into the sleep, so it is still running when the 300 ms watch ends.
    fake_handler("xdg-open", "exec sleep 5");
    const auto start = std::chrono::steady_clock::now();
    auto waited = launcher.launch("https://example.org/", "");
    EXPECT_TRUE(waited.ok()) << waited.error().full();
    // Waiting for the handler to finish would take 5 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(opened(), "https://example.org/\n");

    // Without xdg-open, gio opens it.
    TempDir only_gio;
    // This drops the system folders too, so the gio script has to manage with the shell's built-in
    // printf.
    env.set("PATH", only_gio.path().string());
    fs::remove(record / "opened");
    make_executable(only_gio / "gio",
                    "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (record / "opened").string() + "'\n");
    auto by_gio = launcher.launch("https://example.org/", "");
    EXPECT_TRUE(by_gio.ok()) << by_gio.error().full();
    // gio needs its subcommand first, so the record has two lines.
    EXPECT_EQ(opened(), "open\nhttps://example.org/\n");

    // Neither.
    TempDir empty;
    // With no handler at all, the error names the package to install.
    env.set("PATH", empty.path().string());
    auto none = launcher.launch("https://example.org/", "");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message,
              "cannot open 'https://example.org/': neither xdg-open nor gio is installed "
              "(install xdg-utils)");
}

}  // namespace
}  // namespace ruvo::platform
