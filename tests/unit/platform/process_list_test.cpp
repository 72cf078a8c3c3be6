#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/posix/proc_stat.hpp"
#include "platform/posix/procfs_process_list.hpp"
#include "test_support.hpp"

extern char** environ;

namespace ruvo::platform {
namespace {

namespace fs = std::filesystem;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

const ProcessEntry* find_pid(const std::vector<ProcessEntry>& list, int pid) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.pid == pid; });
    return it == list.end() ? nullptr : &*it;
}

// A child running a copy of `sleep` under a name longer than the kernel keeps.
class LongNamedChild {
  public:
    explicit LongNamedChild(const fs::path& dir) {
        const fs::path program = dir / "ruvo-listed-sleeper-program";
        fs::copy_file("/bin/sleep", program);
        fs::permissions(program, fs::perms::owner_all);
        std::string arg0 = program.string(), arg1 = "30";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~LongNamedChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

TEST(ProcfsProcessList, ListsARunningChildWithItsNameMemoryAndTitle) {
    TempDir dir;
    LongNamedChild child(dir.path());
    ASSERT_GT(child.pid(), 0);
    // The name is read once exec has happened: until then the child is a copy of this test,
    // and while the kernel is in the middle of it, its name and memory are in between.
    ProcfsProcessList lister([&] {
        return std::unordered_map<int, std::string>{{child.pid(), "A Window \xf0\x9f\x90\xbe"}};
    });
    const ProcessEntry* entry = nullptr;
    std::vector<ProcessEntry> list;
    for (int i = 0; i < 200; ++i) {
        auto r = lister.list();
        ASSERT_TRUE(r.ok()) << r.error().full();
        list = std::move(*r);
        entry = find_pid(list, child.pid());
        if (entry != nullptr && entry->name == "ruvo-listed-sleeper-program" &&
            entry->memory_bytes > 0)
            break;
        ::usleep(10'000);
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "ruvo-listed-sleeper-program");
    EXPECT_GT(entry->memory_bytes, 0u);
    EXPECT_EQ(entry->window_title, "A Window \xf0\x9f\x90\xbe");

    const ProcessEntry* self = find_pid(list, ::getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->window_title, "");
    EXPECT_GT(self->memory_bytes, 1u << 20);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.pid <= b.pid;
    })) << "not in strictly ascending pid order";
}

TEST(ProcfsProcessList, ReadsAProcessTable) {
    // A small process table: how names are completed, what is skipped, and the order.
    TempDir proc;
    struct Process {
        const char* pid;
        std::string comm;  // as the kernel writes it, with its newline
        std::string cmdline;
        const char* statm;  // nullptr: the process ended before it was read
    };
    const Process table[] = {
        {"100", "bash\n", std::string("bash\0-l\0", 8), "2000 300 10 1 0 50 0\n"},
        {"9", "gnome-terminal-\n", std::string("/usr/libexec/gnome-terminal-server\0", 35),
         "5000 1200 10 1 0 50 0\n"},
        {"23", "long-script-nam\n", std::string("/bin/sh\0/home/u/long-script-name.sh\0", 36),
         "500 100 10 1 0 50 0\n"},
        {"42", "chromium-browse\n", "/usr/lib/chromium/chromium-browser --type=renderer --x=/a/b",
         "9000 4000 10 1 0 50 0\n"},
        {"7", "kworker/u8:2-ev\n", "", "0 0 0 0 0 0 0\n"},
        {"55", "abcdefghijklmno\n", std::string("other-program\0", 14), "10 1 0 0 0 0 0\n"},
        {"61", "gone\n", "", nullptr},
    };
    for (const auto& p : table) {
        const fs::path d = proc / p.pid;
        fs::create_directory(d);
        write_text(d / "comm", p.comm);
        write_text(d / "cmdline", p.cmdline);
        if (p.statm != nullptr) write_text(d / "statm", p.statm);
    }
    fs::create_directory(proc / "self");
    fs::create_directory(proc / "acpi");
    write_text(proc / "uptime", "1.0 2.0\n");

    ProcfsProcessList lister({}, proc.path());
    auto r = lister.list();
    ASSERT_TRUE(r.ok()) << r.error().full();
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::vector<std::tuple<int, std::string, std::uint64_t>> got;
    for (const auto& e : *r) got.emplace_back(e.pid, e.name, e.memory_bytes);
    const std::vector<std::tuple<int, std::string, std::uint64_t>> expected = {
        {7, "kworker/u8:2-ev", 0},
        {9, "gnome-terminal-server", 1200 * page},
        {23, "long-script-name.sh", 100 * page},
        {42, "chromium-browser", 4000 * page},
        {55, "abcdefghijklmno", 1 * page},
        {100, "bash", 300 * page},
    };
    EXPECT_EQ(got, expected);
}

TEST(ProcfsProcessList, MissingTableIsAnError) {
    ProcfsProcessList lister({}, "/nonexistent/proc");
    auto r = lister.list();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("/nonexistent/proc"), std::string::npos) << r.error().message;
}

// A name with spaces and parentheses runs to the last closing one, and the parent follows it;
// a process that has ended reads as nothing.
TEST(ProcStat, ReadsTheParentAfterANameWithParenthesesAndSpaces) {
    char old[16] = {};
    ASSERT_EQ(::prctl(PR_GET_NAME, old), 0);
    ASSERT_EQ(::prctl(PR_SET_NAME, "t) (x 1) y"), 0);
    const auto self = read_proc_stat(::getpid());
    ::prctl(PR_SET_NAME, old);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->name, "t) (x 1) y");
    EXPECT_EQ(self->parent, ::getppid());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(read_proc_stat(child));
}

}  // namespace
}  // namespace ruvo::platform
