// The data-folder claim across real processes: locks taken with fcntl are per process, so
// every contender here is a child of its own.

#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "test_support.hpp"

extern char** environ;

namespace ruvo::platform {
namespace {

using ruvo::testing::read_text;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

// What a child saw when it tried to claim the folder.
struct ChildClaim {
    pid_t pid = -1;
    char outcome = '?';  // 'L' locked, 'T' taken by `holder`, 'E' error
    pid_t holder = 0;
};

// A child that claims `dir`, reports, and keeps what it got until it is killed.
ChildClaim claim_in_child(const std::filesystem::path& dir) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto claim = claim_instance(dir);
        char report[16] = {};
        report[0] = !claim ? 'E' : claim.value().lock ? 'L' : 'T';
        const pid_t holder = claim ? claim.value().holder : 0;
        std::memcpy(report + 1, &holder, sizeof holder);
        (void)!::write(fds[1], report, sizeof report);
        ::pause();
        ::_exit(0);
    }
    ::close(fds[1]);
    char report[16] = {};
    const bool got = ::read(fds[0], report, sizeof report) == sizeof report;
    ::close(fds[0]);
    ChildClaim c;
    c.pid = pid;
    if (got) {
        c.outcome = report[0];
        std::memcpy(&c.holder, report + 1, sizeof c.holder);
    }
    return c;
}

void end_child(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST(InstanceLock, AnotherOwnerIsNamedAndItsPidIsInTheFile) {
    TempDir dir;
    ChildClaim first = claim_in_child(dir.path());
    ASSERT_EQ(first.outcome, 'L');

    auto second = claim_instance(dir.path());
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(second.value().lock, nullptr);
    EXPECT_EQ(second.value().holder, first.pid);
    EXPECT_EQ(read_text(dir / kInstanceLockName), std::to_string(first.pid) + "\n");
    end_child(first.pid);
}

// The owner reading its own lock file (a file tool listing the data folder) keeps its claim.
TEST(InstanceLock, TheOwnerOpeningAndClosingTheFileKeepsTheClaim) {
    TempDir dir;
    auto mine = claim_instance(dir.path());
    ASSERT_TRUE(mine.ok());
    ASSERT_NE(mine.value().lock, nullptr);
    EXPECT_EQ(read_text(dir / kInstanceLockName), std::to_string(::getpid()) + "\n");

    ChildClaim contender = claim_in_child(dir.path());
    EXPECT_EQ(contender.outcome, 'T');
    end_child(contender.pid);
}

TEST(InstanceLock, TheLockOfAProcessThatDiedIsTakenOver) {
    TempDir dir;
    ChildClaim first = claim_in_child(dir.path());
    ASSERT_EQ(first.outcome, 'L');
    end_child(first.pid);  // SIGKILL: no clean-up ran, the file still names it

    auto next = claim_instance(dir.path());
    ASSERT_TRUE(next.ok()) << next.error().message;
    ASSERT_NE(next.value().lock, nullptr);
    EXPECT_EQ(read_text(dir / kInstanceLockName), std::to_string(::getpid()) + "\n");
}

TEST(InstanceLock, AFileNamingAnotherProcessDoesNotDecide) {
    TempDir dir;
    write_text(dir / kInstanceLockName, "1\n");  // a live pid, but nobody holds the lock
    auto claim = claim_instance(dir.path());
    ASSERT_TRUE(claim.ok());
    EXPECT_NE(claim.value().lock, nullptr);
}

TEST(InstanceLock, OtherFoldersRunSideBySide) {
    TempDir a;
    TempDir b;
    ChildClaim first = claim_in_child(a.path());
    ASSERT_EQ(first.outcome, 'L');
    auto other = claim_instance(b.path());
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.value().lock, nullptr);
    end_child(first.pid);
}

// Programs RUVO starts outlive it; they must not keep the folder claimed.
TEST(InstanceLock, ReleasedOnDestructionEvenWhileAStartedProgramRuns) {
    TempDir dir;
    auto mine = claim_instance(dir.path());
    ASSERT_TRUE(mine.ok());
    ASSERT_NE(mine.value().lock, nullptr);

    ChildClaim contender = claim_in_child(dir.path());
    EXPECT_EQ(contender.outcome, 'T');
    EXPECT_EQ(contender.holder, ::getpid());
    end_child(contender.pid);

    pid_t started = -1;
    const char* argv[] = {"sleep", "30", nullptr};
    ASSERT_EQ(
        ::posix_spawnp(&started, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    mine.value().lock.reset();

    ChildClaim after = claim_in_child(dir.path());
    EXPECT_EQ(after.outcome, 'L');
    end_child(after.pid);
    end_child(started);
}

TEST(InstanceLock, AFolderThatDoesNotExistIsAnError) {
    TempDir dir;
    auto claim = claim_instance(dir / "missing");
    ASSERT_FALSE(claim.ok());
    EXPECT_NE(claim.error().message.find("instance lock"), std::string::npos);
}

}  // namespace
}  // namespace ruvo::platform
