// The data folder as the real program leaves it: the user's alone, never written through a
// planted link, and store files that cannot be read (however they were made) set aside.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge_session.hpp"
#include "test_support.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EventStream;
using testing::read_text;
using testing::set_aside_copies;
using testing::write_text;

class DataFolderE2E : public testing::BridgeFixture {
  protected:
    fs::path data() const { return home_ / "ruvo"; }

    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
};

// A value nested 100,000 deep overflowed the parser's stack at every start; the agent itself
// can write such a file with write_file.
TEST_F(DataFolderE2E, TooDeeplyNestedStoresAreSetAsideAndTheStartGoesOn) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    write_text(data() / "memory.json", deep);
    write_text(data() / "telegram.json", "{\"token\":" + deep + "}");

    start();
    for (const char* store : {"memory.json", "telegram.json"}) {
        SCOPED_TRACE(store);
        EXPECT_FALSE(fs::exists(data() / store));
        const auto aside = set_aside_copies(data() / store);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fs::file_size(aside[0]), std::string(store) == "memory.json"
                                               ? deep.size()
                                               : deep.size() + std::string("{\"token\":}").size());
    }
    EXPECT_EQ(ok_json("ruvo_list_memories"), util::Json::array());
}

TEST_F(DataFolderE2E, TheFolderAndWhatIsWrittenInItAreTheUsersAlone) {
    // A folder left open to others by an older start, and a lock file someone turned into a
    // link to a file of the user's.
    fs::create_directories(data());
    fs::permissions(data(), fs::perms(0755));
    write_text(home_ / "thesis.txt", "precious");
    fs::create_symlink(home_ / "thesis.txt", data() / "ruvo.lock");

    model_.push_text("Noted.", "fake-model");
    start({{"NVIDIA_API_KEY", kKey}});
    EventStream events(port_, token_);
    std::this_thread::sleep_for(200ms);
    ok_json("ruvo_send_message", R"({"text":"remember nothing"})");
    ASSERT_TRUE(events.wait_for("\"done\":true", 10s)) << events.text();
    // The conversation is saved once the turn has ended.
    for (int i = 0; i < 200 && !fs::exists(data() / "conversation.json"); ++i)
        std::this_thread::sleep_for(25ms);
    ASSERT_EQ(ok_json("ruvo_list_runs").size(), 1u);

    EXPECT_EQ(read_text(home_ / "thesis.txt"), "precious");
    EXPECT_FALSE(fs::is_symlink(data() / "ruvo.lock"));
    EXPECT_EQ(mode_of(data()), 0700u);

    std::vector<fs::path> written = {data() / "ruvo.lock", data() / "conversation.json",
                                     data() / "logs" / "ruvo.log"};
    for (const auto& e : fs::directory_iterator(data() / "logs"))
        if (e.path().filename().string().starts_with("run-")) written.push_back(e.path());
    ASSERT_GE(written.size(), 5u) << "a run record as .json and .md";
    for (const auto& f : written) EXPECT_EQ(mode_of(f), 0600u) << f;

    // A second start is still refused: the guard holds on the lock file made afresh.
    auto env = testing::isolated_env(home_.path());
    env["RUVO_DATA_DIR"] = data().string();
    testing::ChildProcess second(RUVO_BINARY, {"--headless"}, env, home_.path());
    EXPECT_EQ(second.wait(10s), 0);
    EXPECT_NE(second.err().find("already running"), std::string::npos) << second.err();
}

}  // namespace
}  // namespace ruvo
