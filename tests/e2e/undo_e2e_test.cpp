// The real program's way back: what a run replaces or creates is listed in its record, and
// "Undo file changes of this run" puts the old files back; a replace that cannot be kept asks.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge_session.hpp"
#include "util/json_io.hpp"

namespace ruvo {
namespace {

using namespace std::chrono_literals;
using testing::EventStream;
using util::Json;
namespace fs = std::filesystem;

// Lets a scripted model change files in a temporary home through the real program, then checks the
// run's record and its undo over the bridge. A test plants the files and the model's replies
// before start, so that both are in place when the run begins; it opens an EventStream before
// sending the message so that the run's events are seen. run_until then polls that stream, answers
// approvals as they appear and returns true once the expected text has arrived, or false after 20
// s. docs lies under home_, which keeps the planted files apart from real ones.
class UndoE2E : public testing::BridgeFixture {
  protected:
    // Waits for `needle`, allowing any approval asked meanwhile when `allow` (else denying).
    bool run_until(EventStream& events, const std::string& needle, bool allow,
                   std::vector<Json>* asked = nullptr) {
        // The stream hands back earlier events as well, so answered ids are remembered; otherwise
        // each round would answer the same question again.
        std::vector<std::string> answered;
        auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            // Taken before the approvals are read: when the needle is in this snapshot, a question
            // that arrived ahead of it has been answered by the time true is returned.
            const std::string text = events.text();
            for (const Json& j : events.payloads("ruvo://approval")) {
                if (!j.contains("tool")) continue;
                const std::string id = j.value("id", "");
                if (std::find(answered.begin(), answered.end(), id) != answered.end()) continue;
                answered.push_back(id);
                if (asked != nullptr) asked->push_back(j);
                ok_json("ruvo_approve", Json{{"id", id}, {"approved", allow}}.dump());
            }
            if (text.find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    fs::path docs = home_ / "docs";
};

TEST_F(UndoE2E, ARunsReplacedAndCreatedFilesAreUndoneFromItsRecord) {
    fs::create_directories(docs / "project");
    testing::write_text(docs / "thesis.txt", "four years of work");
    testing::write_text(docs / "project" / "main.c", "int main(void) { return 0; }\n");
    testing::write_text(docs / "backup.zip", "the only copy of last year's archive");
    // One reply with three calls: a file replaced by a write, one replaced by a new archive, and
    // one created. fileChanges below lists them in this order.
    model_.push_tool_calls(
        {{"write_file", Json{{"path", (docs / "thesis.txt").string()}, {"content", "TODO"}}.dump()},
         {"zip_path",
          Json{{"source", (docs / "project").string()}, {"dest", (docs / "backup.zip").string()}}
              .dump()},
         {"write_file",
          Json{{"path", (docs / "summary.txt").string()}, {"content", "new"}}.dump()}});
    model_.push_text("Tidied up.", "fake-model");

    start({{"NVIDIA_API_KEY", kKey}});
    EventStream events(port_, token_);
    // Gives the stream time to connect before the message sets off events.
    std::this_thread::sleep_for(200ms);
    ok_json("ruvo_send_message", R"({"text":"tidy my documents"})");
    ASSERT_TRUE(run_until(events, "Tidied up.", true)) << events.text();
    // The answer text can arrive before the run is over, so the idle state is awaited before the
    // record is read.
    ASSERT_TRUE(events.wait_for("\"busy\":false", 10s));
    ASSERT_EQ(testing::read_text(docs / "thesis.txt"), "TODO");

    const Json runs = ok_json("ruvo_list_runs");
    ASSERT_FALSE(runs.empty());
    // This data folder has seen a single run, so the first entry is the one just made.
    const std::string id = runs[0]["id"];
    Json run = ok_json("ruvo_get_run", Json{{"id", id}}.dump());
    EXPECT_EQ(run["fileChanges"],
              (Json::array({{{"path", (docs / "thesis.txt").string()}, {"kind", "replaced"}},
                            {{"path", (docs / "backup.zip").string()}, {"kind", "replaced"}},
                            {{"path", (docs / "summary.txt").string()}, {"kind", "created"}}})));
    EXPECT_EQ(run["undoable"], true);
    // The record on disk says the same.
    auto stored = util::read_json_file(home_ / "ruvo" / "logs" / ("run-" + id + ".json"));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ((*stored)["fileChanges"], run["fileChanges"]);

    const Json report = ok_json("ruvo_undo_run", Json{{"id", id}}.dump());
    EXPECT_EQ(report["restored"].size(), 2u) << report.dump();
    EXPECT_EQ(report["removed"], Json::array({(docs / "summary.txt").string()}));
    EXPECT_EQ(testing::read_text(docs / "thesis.txt"), "four years of work");
    EXPECT_EQ(testing::read_text(docs / "backup.zip"), "the only copy of last year's archive");
    EXPECT_FALSE(fs::exists(docs / "summary.txt"));
    EXPECT_EQ(ok_json("ruvo_get_run", Json{{"id", id}}.dump())["undoable"], false);
    // Uses invoke and not ok_json, because a refusal is expected; the assert separates a refusal
    // from no reply at all.
    auto again = invoke("ruvo_undo_run", Json{{"id", id}}.dump());
    ASSERT_TRUE(again);
    EXPECT_NE(again->status, 200) << "a run is undone once";
}

TEST_F(UndoE2E, AReplaceThatCannotBeKeptAsksFirst) {
    fs::create_directories(docs);
    testing::write_text(docs / "notes.txt", "my notes");
    // The undo store cannot be made: its place in the data folder is taken by a file.
    fs::create_directories(home_ / "ruvo");
    testing::write_text(home_ / "ruvo" / "undo", "in the way");
    model_.push_tool_calls(
        {{"write_file", Json{{"path", (docs / "notes.txt").string()}, {"content", "x"}}.dump()}});
    model_.push_text("Could not.", "fake-model");

    start({{"NVIDIA_API_KEY", kKey}});
    EventStream events(port_, token_);
    std::this_thread::sleep_for(200ms);
    ok_json("ruvo_send_message", R"({"text":"clear my notes"})");
    std::vector<Json> asked;
    // Denies the question and keeps it in asked, so that its wording can be checked.
    ASSERT_TRUE(run_until(events, "Could not.", false, &asked)) << events.text();
    ASSERT_EQ(asked.size(), 1u) << events.text();
    EXPECT_EQ(asked[0]["tool"], "write_file");
    EXPECT_EQ(asked[0]["action"],
              "Replace " + (docs / "notes.txt").string() + " without a way back");
    EXPECT_EQ(testing::read_text(docs / "notes.txt"), "my notes");
    const auto requests = model_.chat_requests();
    // Request 0 carries the user's message; request 1 follows the denied call and carries its
    // result back to the model.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find("did not allow replacing"), std::string::npos);
}

}  // namespace
}  // namespace ruvo
