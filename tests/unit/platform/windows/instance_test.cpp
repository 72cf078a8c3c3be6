// The data folder's claim and the "show yourself" request, across two processes.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/instance_lock.hpp"
#include "platform/process_signals.hpp"
#include "platform/program_start.hpp"
#include "platform/windows/utf16.hpp"
#include "platform/windows/win_process_runner.hpp"
#include "test_support.hpp"

namespace ruvo::platform {
namespace {

using namespace std::chrono_literals;
using ruvo::testing::TempDir;

std::filesystem::path here() {
    return running_program().parent_path();
}

// The helper's lines as they come.
class Lines {
  public:
    ChildHandlers handlers() {
        ChildHandlers h;
        h.out_line = [this](std::string line) {
            std::lock_guard lock(mu_);
            lines_.push_back(std::move(line));
            cv_.notify_all();
        };
        return h;
    }
    // The first line starting with `prefix`, waited for.
    std::optional<std::string> wait_for(const std::string& prefix) {
        std::unique_lock lock(mu_);
        std::optional<std::string> found;
        cv_.wait_for(lock, 20s, [&] {
            for (const auto& l : lines_) {
                if (l.starts_with(prefix)) found = l;
            }
            return found.has_value();
        });
        return found;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
};

TEST(WindowsInstance, OneOwnerPerFolderWhichASecondStartCanAskToShowAndAnotherProgramToEnd) {
    TempDir dir;
    const auto folder = dir.path() / std::filesystem::path(L"данные RUVO");
    std::filesystem::create_directories(folder);
    WinProcessRunner runner;
    Lines lines;
    ChildSpec spec;
    spec.program = os::win::utf8_of((here() / L"test_child.exe").wstring());
    spec.args = {"own", os::win::utf8_of(folder.wstring())};
    auto owner = runner.start_child(spec, lines.handlers());
    ASSERT_TRUE(owner.ok()) << owner.error().full();
    const auto owned = lines.wait_for("owner ");
    ASSERT_TRUE(owned.has_value());
    const ProcessId owner_pid = std::stoll(owned->substr(6));

    // A second claim sees the owner, by its process id, and can reach it.
    auto second = claim_instance(folder);
    ASSERT_TRUE(second.ok()) << second.error().full();
    EXPECT_EQ(second.value().lock, nullptr);
    EXPECT_EQ(second.value().holder, owner_pid);
    EXPECT_TRUE(ask_to_show(second.value().holder));
    EXPECT_TRUE(lines.wait_for("shown").has_value());
    EXPECT_FALSE(ask_to_show(0));
    EXPECT_FALSE(ask_to_show(owner_pid + 100000));
    // Another program's end request reaches it as one (the desktop program has no console).
    EXPECT_FALSE(ask_to_end(0));
    EXPECT_FALSE(ask_to_end(owner_pid + 100000));
    EXPECT_TRUE(ask_to_end(owner_pid));
    EXPECT_TRUE(lines.wait_for("end end request").has_value());

    // Gone however it ended (here: ended with its tree), the folder is free again.
    owner.value()->terminate();
    owner.value().reset();
    std::unique_ptr<InstanceLock> mine;
    for (int i = 0; i < 200 && !mine; ++i) {
        auto again = claim_instance(folder);
        ASSERT_TRUE(again.ok());
        mine = std::move(again.value().lock);
        if (!mine) std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->path(), folder / kInstanceLockName);
    // While we hold it, even this process's own second claim is refused.
    auto twice = claim_instance(folder);
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(twice.value().lock, nullptr);
    EXPECT_EQ(twice.value().holder, static_cast<ProcessId>(::GetCurrentProcessId()));
}

TEST(WindowsInstance, AFolderThatCannotHoldTheLockIsAnError) {
    TempDir dir;
    EXPECT_FALSE(claim_instance(dir.path() / "missing").ok());
}

}  // namespace
}  // namespace ruvo::platform
