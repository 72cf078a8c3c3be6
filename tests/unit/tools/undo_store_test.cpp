// The undo store: what it keeps before a replace, how its cap gives up the oldest runs, and
// what an undo puts back (and what it leaves alone).

#include "tools/files/undo_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "test_support.hpp"

namespace ruvo::tools {
namespace {

namespace fs = std::filesystem;
using ruvo::testing::read_text;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;

// Fixture that gives each test its own temporary folder, with the user's files under home and the
// store's copies under data/undo, so no test sees what another kept.
class UndoStoreTest : public ::testing::Test {
  protected:
    // What a tool does to a file: keep it, write, note.
    void change(UndoStore& store, const std::string& run, const fs::path& p,
                const std::string& text) {
        // A failed ASSERT leaves only this helper, not the test that called it. The write is then
        // skipped, so a file the store could not keep stays as it was.
        ASSERT_TRUE(store.before_change(run, p).ok()) << p;
        write_text(p, text);
        // Must come after the write: the state noted here is what a later undo compares with to
        // tell the run's own text from newer work by the user.
        store.after_change(run, p);
    }

    // Declared first because user and store are initialised from it in declaration order. It is
    // also destroyed last, after the store that works inside it.
    TempDir tmp;
    fs::path user = tmp / "home";
    UndoStore store{tmp / "data" / "undo"};

    void SetUp() override { fs::create_directories(user); }
};

TEST_F(UndoStoreTest, UndoPutsBackReplacedFilesAndRemovesCreatedOnes) {
    write_text(user / "thesis.txt", "four years of work");
    write_text(user / "notes.txt", "v1");
    change(store, "run-1", user / "thesis.txt", "overwritten");
    change(store, "run-1", user / "notes.txt", "v2");
    change(store, "run-1", user / "notes.txt", "v3");  // a second change keeps the first copy
    change(store, "run-1", user / "new.txt", "made by the run");

    const auto changes = store.changes("run-1");
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].path, (user / "thesis.txt").string());
    EXPECT_FALSE(changes[0].created);
    EXPECT_TRUE(changes[2].created);
    // 18 bytes for the thesis and 2 for "v1" make 20. The second change of notes.txt adds no copy
    // of "v2", and new.txt had no earlier content to keep.
    EXPECT_EQ(store.kept_bytes(), std::string("four years of work").size() + 2);

    auto report = store.undo("run-1");
    ASSERT_TRUE(report.ok()) << report.error().full();
    EXPECT_EQ(read_text(user / "thesis.txt"), "four years of work");
    EXPECT_EQ(read_text(user / "notes.txt"), "v1");
    EXPECT_FALSE(fs::exists(user / "new.txt"));
    EXPECT_EQ(report->restored.size(), 2u);
    EXPECT_EQ(report->removed, std::vector<std::string>{(user / "new.txt").string()});
    EXPECT_TRUE(report->kept.empty());
    EXPECT_TRUE(store.changes("run-1").empty()) << "an undone run can not be undone twice";
    // A run with nothing left to undo is an error, not a success with an empty report.
    EXPECT_FALSE(store.undo("run-1").ok());
}

TEST_F(UndoStoreTest, FilesChangedSinceTheRunAreLeftAlone) {
    write_text(user / "a.txt", "old a");
    change(store, "run-1", user / "a.txt", "run's a");
    // b.txt does not exist yet, so the run creates it. An undo would normally delete it, which
    // makes this the case where the user's own text could be lost.
    change(store, "run-1", user / "b.txt", "run's b");
    // The user works on both afterwards (a later time stamp, another length).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_text(user / "a.txt", "the user's newer a");
    write_text(user / "b.txt", "the user's b, kept");

    auto report = store.undo("run-1");
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(read_text(user / "a.txt"), "the user's newer a");
    EXPECT_EQ(read_text(user / "b.txt"), "the user's b, kept");
    // Both files are reported as kept, the replaced one and the created one, so the caller can
    // tell the user which paths were skipped.
    EXPECT_EQ(report->kept.size(), 2u);
    EXPECT_TRUE(report->restored.empty());
    EXPECT_TRUE(report->removed.empty());
}

TEST_F(UndoStoreTest, TheCapGivesUpTheOldestRunsAndRefusesWhatCanNeverFit) {
    // With a cap of 1000 bytes, two copies of 400 fit and the third would make 1200. Giving up
    // run-1 brings the total back to 800.
    UndoStore small(tmp / "data" / "small", 1000);
    for (const char* run : {"run-1", "run-2", "run-3"}) {
        const fs::path p = user / (std::string(run) + ".txt");
        write_text(p, std::string(400, 'x'));
        change(small, run, p, "replaced");
        // Keeps the runs some milliseconds apart, so that which one is oldest does not hang on
        // equal time stamps.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(small.changes("run-1").empty()) << "the oldest run should have made room";
    EXPECT_EQ(small.changes("run-2").size(), 1u);
    EXPECT_EQ(small.changes("run-3").size(), 1u);
    EXPECT_LE(small.kept_bytes(), 1000u);

    write_text(user / "huge.bin", std::string(1001, 'h'));
    // Called directly, since change() asserts success. At 1001 bytes the file is one over the
    // whole cap, so even an empty store could not hold it and dropping older runs would gain
    // nothing.
    auto kept = small.before_change("run-4", user / "huge.bin");
    ASSERT_FALSE(kept.ok());
    EXPECT_NE(kept.error().message.find("too large"), std::string::npos);
    EXPECT_EQ(small.changes("run-2").size(), 1u) << "nothing given up for a copy that can't fit";
}

TEST_F(UndoStoreTest, AJournalAsksWhenNoCopyCanBeKept) {
    auto shared = std::make_shared<UndoStore>(tmp / "data" / "tiny", 10);
    std::vector<std::string> asked;
    bool answer = false;
    // The callback captures by reference, so setting answer further down changes what the same
    // journal hears the next time it asks.
    UndoJournal journal(shared, "run-9",
                        [&](const std::string& tool, const std::string& action, const std::string&,
                            const CallEnv&) {
                            asked.push_back(tool + ": " + action);
                            return answer;
                        });
    CallEnv env;
    env.undo = &journal;
    write_text(user / "small.txt", "tiny");
    write_text(user / "big.txt", std::string(100, 'b'));
    EXPECT_TRUE(keep_for_undo(env, "write_file", (user / "small.txt").string()).ok());
    // fresh.txt does not exist, so there is no content to copy and the 10 byte cap does not
    // matter.
    EXPECT_TRUE(keep_for_undo(env, "write_file", (user / "fresh.txt").string()).ok());
    EXPECT_TRUE(asked.empty()) << "a file that can be kept needs no question";

    auto refused = keep_for_undo(env, "zip_path", (user / "big.txt").string());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(asked, std::vector<std::string>{"zip_path: Replace " + (user / "big.txt").string() +
                                              " without a way back"});
    answer = true;
    EXPECT_TRUE(keep_for_undo(env, "zip_path", (user / "big.txt").string()).ok());
    // The two entries are small.txt and fresh.txt. big.txt was allowed without a copy, so there is
    // nothing an undo could put back and it is not listed.
    EXPECT_EQ(journal.changes().size(), 2u);
}

TEST_F(UndoStoreTest, ItsCopiesAreReadableOnlyByTheUser) {
    write_text(user / "private.txt", "secret diary");
    change(store, "run-1", user / "private.txt", "gone");
    const auto changes = store.changes("run-1");
    ASSERT_EQ(changes.size(), 1u);
    struct stat st {};
    // This has to stop the test on failure: st starts zeroed, so the permission check below would
    // pass without having looked at a file.
    ASSERT_EQ(::stat((store.dir() / "run-1" / changes[0].backup).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace
}  // namespace ruvo::tools
