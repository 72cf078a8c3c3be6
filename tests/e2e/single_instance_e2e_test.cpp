// One pet per data folder, with the real program: a second start with the same folder leaves
// the first alone (and its files untouched), other folders run side by side, and a folder
// whose owner was killed is free again.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <string>

#include "ruvo_process.hpp"
#include "test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ruvo::testing::ChildProcess;
using ruvo::testing::read_text;
using ruvo::testing::TempDir;

// Every file of the data folder and its content, except the running program's own log.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), dir).string();
        // The running program may add to its log between two snapshots, so a path such as
        // "logs/ruvo.log" would make them differ with no second start to blame. This is a prefix
        // test: it leaves out any path that begins this way, and other files under logs still
        // count.
        if (rel.starts_with("logs/ruvo")) continue;
        files[rel] = read_text(e.path());
    }
    return files;
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    std::map<std::string, std::string> env_for(const fs::path& data) {
        // Programs of one test share the same isolated home, and only RUVO_DATA_DIR tells them
        // apart. What one start does to another therefore depends on the data folder alone.
        auto env = testing::isolated_env(tmp / "home");
        env["RUVO_DATA_DIR"] = data.string();
        return env;
    }
    std::unique_ptr<ChildProcess> start(const fs::path& data) {
        return std::make_unique<ChildProcess>(RUVO_BINARY, std::vector<std::string>{"--headless"},
                                              env_for(data), tmp.path());
    }

    TempDir tmp;
    // Built from tmp, so it must stay declared after it: members are initialised in the order they
    // are declared.
    fs::path data = tmp / "data";
};

TEST_F(SingleInstanceTest, ASecondStartAsksTheFirstToShowItselfAndEnds) {
    auto first = start(data);
    ASSERT_TRUE(first->wait_for_stdout("#token=", 10s)) << first->out() << first->err();
    EXPECT_EQ(read_text(data / "ruvo.lock"), std::to_string(first->pid()) + "\n");
    // Taken once the first program has printed its address, so that files written during its own
    // start do not count as changes made by the second.
    const auto before = snapshot(data);

    auto second = start(data);
    // wait gives the exit code, or no value if the limit passes, so comparing with an optional 0
    // rejects both a hang and an error exit.
    EXPECT_EQ(second->wait(10s), std::optional<int>(0)) << second->out() << second->err();
    EXPECT_NE(
        second->err().find("already running with the data folder " + data.string() + " (process " +
                           std::to_string(first->pid()) + "); it was asked to show itself"),
        std::string::npos)
        << second->err();
    // It ran nothing: no start-up, no page address.
    EXPECT_EQ(second->out().find("RUVO starting"), std::string::npos) << second->out();
    EXPECT_EQ(second->out().find("#token="), std::string::npos) << second->out();

    EXPECT_TRUE(first->wait_for_stdout("another start asked RUVO to show itself", 5s))
        << first->out();
    // A zero limit only asks for the state now: no value means the first program is still running.
    EXPECT_EQ(first->wait(0ms), std::nullopt) << "the first one ended: " << first->err();
    // The snapshot includes ruvo.lock, so this also shows that the second start did not put its
    // own process id there.
    EXPECT_EQ(snapshot(data), before);
    EXPECT_EQ(first->stop(SIGTERM, 10s), std::optional<int>(0)) << first->err();
}

TEST_F(SingleInstanceTest, OtherDataFoldersRunSideBySide) {
    const fs::path other = tmp / "other";
    auto a = start(data);
    auto b = start(other);
    // Both programs are started before either is waited for, so their start-ups overlap.
    ASSERT_TRUE(a->wait_for_stdout("#token=", 10s)) << a->out() << a->err();
    ASSERT_TRUE(b->wait_for_stdout("#token=", 10s)) << b->out() << b->err();
    EXPECT_EQ(read_text(data / "ruvo.lock"), std::to_string(a->pid()) + "\n");
    EXPECT_EQ(read_text(other / "ruvo.lock"), std::to_string(b->pid()) + "\n");
    EXPECT_EQ(a->stop(SIGTERM, 10s), std::optional<int>(0));
    EXPECT_EQ(b->stop(SIGTERM, 10s), std::optional<int>(0));
}

TEST_F(SingleInstanceTest, AFolderWhoseOwnerWasKilledIsTakenOver) {
    auto first = start(data);
    ASSERT_TRUE(first->wait_for_stdout("#token=", 10s)) << first->out() << first->err();
    // SIGKILL cannot be caught, so the program has no chance to tidy up its folder. A death by
    // signal is reported as 128 plus the signal number, here 128 + 9 = 137.
    ASSERT_EQ(first->stop(SIGKILL, 10s), std::optional<int>(128 + SIGKILL));

    auto next = start(data);
    ASSERT_TRUE(next->wait_for_stdout("#token=", 10s)) << next->out() << next->err();
    EXPECT_EQ(read_text(data / "ruvo.lock"), std::to_string(next->pid()) + "\n");
    EXPECT_EQ(next->stop(SIGTERM, 10s), std::optional<int>(0));
}

}  // namespace
}  // namespace ruvo
