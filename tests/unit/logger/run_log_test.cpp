/*
 * Drives a run recorder and its store in a temporary folder with a hand-moved clock, then compares
 * events, JSON and Markdown with exact text. A run starts when a RunRecorder is built, which logs
 * the goal as step 0, grows with record(), and ends with finish(), which hands the log to the
 * store and writes run-ID.json and run-ID.md. RunStore::load reads only the JSON back. Times
 * change only where a test advances the clock, so expected stamps can be taken from it between
 * steps. Other tests feed hand-written files to load, or cover the 60-run limit, deletion and
 * clearing.
 */
#include "logger/run_log.hpp"

#include <gtest/gtest.h>

#include "event_recorder.hpp"
#include "test_support.hpp"
#include "util/clock.hpp"

namespace ruvo::logger {
namespace {

using namespace std::chrono_literals;
using ruvo::testing::read_text;
using ruvo::testing::TempDir;
using ruvo::testing::write_text;
namespace fs = std::filesystem;

class RunLogTest : public ::testing::Test {
  protected:
    // Members are built in declaration order: logs is derived from data, and store reads logs
    // while it is being built, so these three must keep this order.
    TempDir data;
    fs::path logs = data / "logs";
    std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>();
    util::EventBus bus;
    std::shared_ptr<RunStore> store = RunStore::load(logs);

    // Text rather than a number, because the tests splice it into expected JSON.
    std::string now() const { return std::to_string(clock->now_ms()); }
};

TEST_F(RunLogTest, StepsAreNumberedAndPublishedAsTheyHappen) {
    // Must exist before the recorder, whose constructor already publishes the goal.
    testing::EventRecorder events(bus);
    RunRecorder rec("open notepad", store, bus, clock);
    // The goal step was stamped in the constructor, so its time has to be read before the clock
    // moves.
    const std::string t0 = now();
    EXPECT_TRUE(fs::is_directory(logs));
    clock->advance(10ms);
    rec.record(StepKind::Memory, "recalled");
    clock->advance(10ms);
    auto call = rec.record(StepKind::ToolCall, "opening", "open_app");
    clock->advance(153ms);
    rec.record(StepKind::ToolResult, "opened", "open_app", true, 153);
    // record() returns the step it made: the goal took 0 and the memory step 1, so the call is 2.
    EXPECT_EQ(call.seq, 2u);

    auto logged = events.named("ruvo://log");
    ASSERT_EQ(logged.size(), 4u);
    const std::string& id = rec.log().id;
    // An event spells out null for tool, ok and durationMs when they are unset, while the run file
    // leaves those keys out of a step.
    EXPECT_EQ(
        logged[0].payload.dump(),
        R"({"runId":")" + id +
            R"(","seq":0,"kind":"goal","text":"open notepad","tool":null,"ok":null,"durationMs":null,"ts":)" +
            t0 + "}");
    // The clock has not moved since the last record(), so now() is still that step's time.
    EXPECT_EQ(
        logged[3].payload.dump(),
        R"({"runId":")" + id +
            R"(","seq":3,"kind":"tool_result","text":"opened","tool":"open_app","ok":true,"durationMs":153,"ts":)" +
            now() + "}");
    std::vector<std::uint32_t> seqs;
    for (const auto& s : rec.log().steps) seqs.push_back(s.seq);
    EXPECT_EQ(seqs, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(rec.log().outcome, RunOutcome::Running);
    EXPECT_TRUE(store->runs().empty());  // stored only when finished
}

// The clock moves 5 + 153 + 42 ms between start and finish, which gives the 200 ms in the
// Markdown. That figure spans the whole run; adding up the steps' own durations would give only
// 153.
TEST_F(RunLogTest, FinishWritesExactJsonAndMarkdown) {
    RunRecorder rec("make a zip", store, bus, clock);
    const std::string t0 = now();
    clock->advance(5ms);
    const std::string t1 = now();
    rec.record(StepKind::ToolCall, "zipping files", "create_zip");
    clock->advance(153ms);
    const std::string t2 = now();
    rec.record(StepKind::ToolResult, "zip written", "create_zip", true, 153);
    // A failed result with no duration: the JSON step then has ok but no durationMs, and the
    // Markdown line has a cross but no bracketed time.
    rec.record(StepKind::ToolResult, "no such file", "read_file", false);
    // Set after the steps on purpose: the model still reaches the head of both files, since they
    // are compared only after finish().
    rec.set_model("meta/llama");
    clock->advance(42ms);
    rec.finish(RunOutcome::Ok, "Done: out.zip");
    const std::string id = rec.log().id;

    const std::string json = read_text(logs / ("run-" + id + ".json"));
    // Comparing the whole text fixes the key order, the two-space indent and the absence of a
    // final newline. Steps 2 and 3 share t2 because no time passes between them.
    EXPECT_EQ(
        json,
        "{\n"
        "  \"id\": \"" +
            id +
            "\",\n"
            "  \"goal\": \"make a zip\",\n"
            "  \"startedAt\": " +
            t0 +
            ",\n"
            "  \"endedAt\": " +
            now() +
            ",\n"
            "  \"model\": \"meta/llama\",\n"
            "  \"outcome\": \"ok\",\n"
            "  \"finalAnswer\": \"Done: out.zip\",\n"
            "  \"steps\": [\n"
            "    {\n      \"seq\": 0,\n      \"kind\": \"goal\",\n      \"text\": \"make a "
            "zip\",\n      \"ts\": " +
            t0 +
            "\n    },\n"
            "    {\n      \"seq\": 1,\n      \"kind\": \"tool_call\",\n      \"text\": \"zipping "
            "files\",\n      \"tool\": \"create_zip\",\n      \"ts\": " +
            t1 +
            "\n    },\n"
            "    {\n      \"seq\": 2,\n      \"kind\": \"tool_result\",\n      \"text\": \"zip "
            "written\",\n      \"tool\": \"create_zip\",\n      \"ok\": true,\n      "
            "\"durationMs\": 153,\n      \"ts\": " +
            t2 +
            "\n    },\n"
            "    {\n      \"seq\": 3,\n      \"kind\": \"tool_result\",\n      \"text\": \"no such "
            "file\",\n      \"tool\": \"read_file\",\n      \"ok\": false,\n      \"ts\": " +
            t2 +
            "\n    }\n"
            "  ]\n"
            "}");

    // The mark after the tool name follows ok: a tick for true, a cross for false, and nothing for
    // the tool_call step, where ok is unset.
    EXPECT_EQ(read_text(logs / ("run-" + id + ".md")),
              "# RUVO run - make a zip\n\n"
              "- **id**: " +
                  id +
                  "\n"
                  "- **outcome**: ok\n"
                  "- **model**: meta/llama\n"
                  "- **duration**: 200 ms\n"
                  "\n## Steps\n\n"
                  "0. **goal** - make a zip\n"
                  "1. **tool_call** `create_zip` - zipping files\n"
                  "2. **tool_result** `create_zip` \u2713 (153 ms) - zip written\n"
                  "3. **tool_result** `read_file` \u2715 - no such file\n"
                  "\n## Final answer\n\n"
                  "Done: out.zip\n");

    ASSERT_EQ(store->runs().size(), 1u);
    // Compares the full record, so the store must hold the end time, model and answer set late in
    // the run, and not an earlier state.
    EXPECT_EQ(store->runs()[0], rec.log());
}

TEST_F(RunLogTest, RunWithoutModelOrAnswerWritesNulls) {
    RunRecorder rec("hello", store, bus, clock);
    // The text of a Final step does not become the run's answer. Only the argument of finish()
    // does, so finalAnswer is still null below.
    rec.record(StepKind::Final, "no key reply");
    rec.finish(RunOutcome::Error, std::nullopt);
    const std::string id = rec.log().id;

    auto json = util::read_json_file(logs / ("run-" + id + ".json"));
    ASSERT_TRUE(json.ok());
    // At the top level an unset model or answer is written as null and the key stays, unlike the
    // unset fields of a step. The Markdown drops the line or section instead.
    EXPECT_TRUE((*json)["model"].is_null());
    EXPECT_TRUE((*json)["finalAnswer"].is_null());
    EXPECT_EQ((*json)["outcome"], "error");

    const std::string md = read_text(logs / ("run-" + id + ".md"));
    EXPECT_EQ(md.find("**model**"), std::string::npos);
    EXPECT_EQ(md.find("## Final answer"), std::string::npos);
    // No time passed, yet the line is there: a finished run shows 0 ms, while a run without an end
    // time has no duration line.
    EXPECT_NE(md.find("- **duration**: 0 ms\n"), std::string::npos);
}

TEST(RunMarkdown, OmitsDurationWhileRunningAndNeverGoesNegative) {
    // ended_at is left unset here, and that is what keeps the duration line out of the first text.
    RunLog r{.id = "x", .goal = "g", .started_at = 1000, .outcome = RunOutcome::Running};
    EXPECT_EQ(render_markdown(r),
              "# RUVO run - g\n\n- **id**: x\n- **outcome**: running\n\n## Steps\n\n");
    // Start 1000 and end 400 would give -600, or a huge number in unsigned arithmetic; the
    // expected result is held at 0.
    r.ended_at = 400;  // clock went back
    EXPECT_NE(render_markdown(r).find("- **duration**: 0 ms\n"), std::string::npos);
}

TEST_F(RunLogTest, UnwritableLogsFolderStillStoresTheRun) {
    // The fixture's store was loaded while this path was still free. With a plain file here no
    // folder can be made and no run file written, so finish() has to store the run in memory
    // whatever happens on disk.
    write_text(logs, "a file where the folder should be");
    RunRecorder rec("goal", store, bus, clock);
    rec.finish(RunOutcome::Ok, "answer");
    ASSERT_EQ(store->runs().size(), 1u);
    EXPECT_EQ(store->runs()[0].final_answer, "answer");
}

TEST_F(RunLogTest, SixtyFirstRunDropsTheOldestWithItsFiles) {
    std::string first_id, second_id;
    for (int i = 0; i < 61; ++i) {
        RunRecorder rec("task " + std::to_string(i), store, bus, clock);
        // Ids are known only once a recorder exists, so the first two are kept: one for the run
        // that must go, one for the oldest that must stay.
        if (i == 0) first_id = rec.log().id;
        if (i == 1) second_id = rec.log().id;
        // Puts each run's start one second after the one before, so which run is oldest is never a
        // tie.
        clock->advance(1s);
        rec.finish(RunOutcome::Ok, std::nullopt);
    }
    auto runs = store->runs();
    ASSERT_EQ(runs.size(), 60u);
    // runs() goes from oldest to newest. After 61 runs (task 0 to task 60) with room for 60, only
    // task 0 is gone.
    EXPECT_EQ(runs.front().goal, "task 1");
    EXPECT_EQ(runs.back().goal, "task 60");
    EXPECT_FALSE(store->get(first_id).has_value());
    EXPECT_FALSE(fs::exists(logs / ("run-" + first_id + ".json")));
    EXPECT_FALSE(fs::exists(logs / ("run-" + first_id + ".md")));
    EXPECT_TRUE(fs::exists(logs / ("run-" + second_id + ".json")));
    EXPECT_TRUE(fs::exists(logs / ("run-" + second_id + ".md")));
}

// A small record that load accepts: one goal step, with no end time, model or answer. Start time
// and step time are the same, so a test controls age with one argument.
RunLog sample_run(const std::string& id, std::uint64_t started) {
    RunLog r{.id = id, .goal = "goal " + id, .started_at = started, .outcome = RunOutcome::Ok};
    r.steps.push_back(Step{.seq = 0, .kind = StepKind::Goal, .text = r.goal, .ts = started});
    return r;
}

TEST_F(RunLogTest, LoadKeepsTheSixtyNewestValidRuns) {
    fs::create_directories(logs);
    // Written in an order unrelated to their start times.
    for (int i = 0; i < 75; ++i) {
        // 37 and 75 share no factor, so this yields each value from 0 to 74 once, in mixed order:
        // 0, 37, 74, 36 and so on. Load must therefore sort by start time and cannot rely on the
        // order of writing.
        const int started = (i * 37) % 75;
        auto r =
            sample_run("r" + std::to_string(started), 1000 + static_cast<std::uint64_t>(started));
        write_text(logs / ("run-" + r.id + ".json"), to_json(r).dump(2));
        write_text(logs / ("run-" + r.id + ".md"), "# " + r.goal);
    }
    // None of the next five files may count as a run, and none may be deleted by the trimming.
    // Those with a startedAt of 99999 would be the newest of all if accepted, and would push out a
    // run that the checks below expect.
    write_text(logs / "settings.json", R"({"theme":"dark"})");
    write_text(logs / "run-broken.json", "{not json");
    write_text(logs / "run-nosteps.json",
               R"({"id":"n","goal":"g","startedAt":99999,"outcome":"ok"})");
    write_text(
        logs / "run-badstep.json",
        R"({"id":"b","goal":"g","startedAt":99999,"outcome":"ok","steps":[{"seq":0,"kind":"goal","ts":1}]})");
    // The content is a valid run; only the .bak ending keeps it out.
    write_text(logs / "run-r999.json.bak", to_json(sample_run("bak", 99999)).dump());

    auto loaded = RunStore::load(logs);
    auto runs = loaded->runs();
    ASSERT_EQ(runs.size(), 60u);
    // 75 valid runs less the 60 kept leaves 15 dropped, r0 to r14, so the oldest kept is r15.
    EXPECT_EQ(runs.front().id, "r15");
    EXPECT_EQ(runs.back().id, "r74");

    auto listed = loaded->list_json();
    ASSERT_EQ(listed.size(), 60u);
    // list_json() is newest first, the reverse of runs(), and gives the number of steps in place
    // of the steps themselves.
    EXPECT_EQ(
        listed[0].dump(),
        R"({"id":"r74","goal":"goal r74","startedAt":1074,"endedAt":null,"model":null,"outcome":"ok","steps":1})");
    EXPECT_EQ(listed[59]["id"], "r15");

    // A folder that does not exist gives an empty store and no error.
    EXPECT_TRUE(RunStore::load(data / "missing")->runs().empty());

    // The fifteen older runs' files are gone; the kept runs' and every other file stay.
    for (int i = 0; i < 75; ++i) {
        const std::string stem = "run-r" + std::to_string(i);
        EXPECT_EQ(fs::exists(logs / (stem + ".json")), i >= 15) << stem;
        EXPECT_EQ(fs::exists(logs / (stem + ".md")), i >= 15) << stem;
    }
    for (const char* other : {"settings.json", "run-broken.json", "run-nosteps.json",
                              "run-badstep.json", "run-r999.json.bak"})
        EXPECT_TRUE(fs::exists(logs / other)) << other;
}

TEST_F(RunLogTest, LoadedRecordsMatchWhatWasWritten) {
    RunRecorder rec("round trip", store, bus, clock);
    rec.record(StepKind::ToolResult, "ok", "t", true, 5);
    rec.record(StepKind::Reflection, "lesson");
    rec.set_model("m");
    rec.finish(RunOutcome::StepLimit, "partial");
    // A second store knows only what is on disk, so equality shows that set and unset fields alike
    // survive writing and reading.
    auto loaded = RunStore::load(logs);
    ASSERT_EQ(loaded->runs().size(), 1u);
    EXPECT_EQ(loaded->runs()[0], rec.log());
    EXPECT_EQ(loaded->get_json(rec.log().id), to_json(rec.log()));
    // An unknown id gives JSON null, not an exception.
    EXPECT_TRUE(loaded->get_json("unknown").is_null());
}

// A run file as earlier versions wrote it: every step kind once, `outcome` to be filled in.
std::string earlier_run_file(const std::string& outcome) {
    // Builds one step in the layout of dump(2). The extra lines go between text and ts, where the
    // optional keys belong, and must bring their own indent, comma and line end. Step 4, for
    // example, has text "t4" and ts 2004.
    auto step = [](int seq, const std::string& kind, const std::string& extra = "") {
        return "    {\n      \"seq\": " + std::to_string(seq) + ",\n      \"kind\": \"" + kind +
               "\",\n      \"text\": \"t" + std::to_string(seq) + "\",\n" + extra +
               "      \"ts\": " + std::to_string(2000 + seq) + "\n    }";
    };
    return "{\n  \"id\": \"old\",\n  \"goal\": \"g\",\n  \"startedAt\": 2000,\n"
           "  \"endedAt\": 2100,\n  \"model\": \"m\",\n  \"outcome\": \"" +
           outcome + "\",\n  \"finalAnswer\": null,\n  \"steps\": [\n" + step(0, "goal") + ",\n" +
           step(1, "memory") + ",\n" + step(2, "plan") + ",\n" +
           step(3, "tool_call", "      \"tool\": \"x\",\n") + ",\n" +
           step(4, "tool_result",
                "      \"tool\": \"x\",\n      \"ok\": false,\n      \"durationMs\": 7,\n") +
           ",\n" + step(5, "reflection") + ",\n" + step(6, "error") + ",\n" + step(7, "final") +
           "\n  ]\n}";
}

TEST_F(RunLogTest, EarlierRunFilesReadBackToTheSameValuesAndText) {
    const std::pair<const char*, RunOutcome> outcomes[] = {{"running", RunOutcome::Running},
                                                           {"ok", RunOutcome::Ok},
                                                           {"cancelled", RunOutcome::Cancelled},
                                                           {"error", RunOutcome::Error},
                                                           {"steplimit", RunOutcome::StepLimit}};
    // Must list the kinds in the order in which earlier_run_file writes its steps, since the two
    // sequences are compared as a whole.
    const std::vector<StepKind> kinds = {
        StepKind::Goal,       StepKind::Memory,     StepKind::Plan,  StepKind::ToolCall,
        StepKind::ToolResult, StepKind::Reflection, StepKind::Error, StepKind::Final};
    for (const auto& [word, outcome] : outcomes) {
        const std::string text = earlier_run_file(word);
        // Each round overwrites the same file and loads a new store, so no outcome carries over
        // from the round before.
        write_text(logs / "run-old.json", text);
        auto loaded = RunStore::load(logs)->get("old");
        ASSERT_TRUE(loaded.has_value()) << word;
        EXPECT_EQ(loaded->outcome, outcome) << word;
        std::vector<StepKind> read;
        for (const auto& st : loaded->steps) read.push_back(st.kind);
        EXPECT_EQ(read, kinds);
        // Reading and writing again must give the same bytes, so neither key order nor the
        // treatment of unset fields may change without breaking this.
        EXPECT_EQ(to_json(*loaded).dump(2), text) << word;
        EXPECT_NE(render_markdown(*loaded).find("- **outcome**: " + std::string(word) + "\n"),
                  std::string::npos);
    }
}

TEST_F(RunLogTest, UnknownKindAndOutcomeWordsStillLoadTheRun) {
    // An unknown outcome word is read as Ok and an unknown kind as Reflection, so the run is not
    // lost. The file also lacks endedAt, model and finalAnswer, which load therefore has to treat
    // as optional.
    write_text(
        logs / "run-future.json",
        R"({"id":"future","goal":"g","startedAt":1,"outcome":"paused","steps":[)"
        R"({"seq":0,"kind":"goal","text":"g","ts":1},{"seq":1,"kind":"thought","text":"hm","ts":2}]})");
    write_text(logs / "run-badkind.json",
               R"({"id":"badkind","goal":"g","startedAt":1,"outcome":"ok","steps":[)"
               R"({"seq":0,"kind":7,"text":"g","ts":1}]})");
    auto loaded = RunStore::load(logs);
    ASSERT_EQ(loaded->runs().size(), 1u);  // a kind that is not text still spoils the file
    auto run = loaded->get("future");
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->outcome, RunOutcome::Ok);
    ASSERT_EQ(run->steps.size(), 2u);
    EXPECT_EQ(run->steps[0].kind, StepKind::Goal);
    EXPECT_EQ(run->steps[1].kind, StepKind::Reflection);
    EXPECT_EQ(run->steps[1].text, "hm");
}

TEST_F(RunLogTest, AVerificationIsWrittenAsAReflectionStep) {
    testing::EventRecorder events(bus);
    RunRecorder rec("g", store, bus, clock);
    // A verification has no word of its own in events or files: it goes out as "reflection". The
    // difference cannot be recovered on loading, which is why the reloaded kind is Reflection.
    rec.record(StepKind::Verification, "verify: not done yet — x");
    rec.finish(RunOutcome::Ok, "a");
    const std::string id = rec.log().id;

    auto logged = events.named("ruvo://log");
    // The goal and the verification make two events; finish() adds none under this name.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1].payload["kind"], "reflection");
    auto file = util::read_json_file(logs / ("run-" + id + ".json"));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ((*file)["steps"][1]["kind"], "reflection");
    EXPECT_NE(read_text(logs / ("run-" + id + ".md"))
                  .find("1. **reflection** - verify: not done yet — x\n"),
              std::string::npos);
    auto loaded = RunStore::load(logs)->get(id);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->steps[1].kind, StepKind::Reflection);
}

TEST_F(RunLogTest, DeleteRemovesRecordAndFiles) {
    RunRecorder keep("keep", store, bus, clock);
    keep.finish(RunOutcome::Ok, std::nullopt);
    // Both runs start at the same clock time, so only the id tells their files apart.
    RunRecorder drop("drop", store, bus, clock);
    drop.finish(RunOutcome::Ok, std::nullopt);
    const std::string id = drop.log().id;

    store->remove(id);
    ASSERT_EQ(store->runs().size(), 1u);
    EXPECT_EQ(store->runs()[0].goal, "keep");
    EXPECT_FALSE(fs::exists(logs / ("run-" + id + ".json")));
    EXPECT_FALSE(fs::exists(logs / ("run-" + id + ".md")));
    EXPECT_TRUE(fs::exists(logs / ("run-" + keep.log().id + ".json")));

    store->remove("no-such-run");  // nothing to do, no failure
    EXPECT_EQ(store->runs().size(), 1u);
}

TEST_F(RunLogTest, DeleteRefusesIdsThatLeaveTheLogsFolder) {
    // The id below would make the path logs/run-x/../../secret.json, which leads to
    // data/secret.json. The folder run-x has to exist, or the path might not resolve and the files
    // would survive without the id being refused.
    fs::create_directories(logs / "run-x");
    write_text(data / "secret.json", "keep me");
    write_text(data / "secret.md", "keep me");
    store->remove("x/../../secret");
    EXPECT_TRUE(fs::exists(data / "secret.json"));
    EXPECT_TRUE(fs::exists(data / "secret.md"));

    // Letters, digits, hyphen and underscore pass; an empty id, dots and both kinds of slash do
    // not. The last entry holds only letters and fails on its length of 129.
    const std::vector<std::pair<std::string, bool>> ids = {
        {"3f2b8c1e-0a4d-4c6e-9b1a-2d3e4f5a6b7c", true},
        {"run_1", true},
        {"", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"a.b", false},
        {std::string(129, 'a'), false}};
    for (const auto& [id, safe] : ids) EXPECT_EQ(is_safe_run_id(id), safe) << id;
}

TEST_F(RunLogTest, ClearRemovesOnlyRunFiles) {
    RunRecorder rec("one", store, bus, clock);
    rec.finish(RunOutcome::Ok, std::nullopt);
    // Clearing goes by name and type, not by what the store knows: run-extra.md is removed though
    // no run owns it. What stays lacks the run- prefix, has another extension, or is a folder.
    write_text(logs / "notes.json", "{}");
    write_text(logs / "run-notes.txt", "x");
    write_text(logs / "run-extra.md", "x");
    fs::create_directories(logs / "run-dir.json");

    store->clear();
    EXPECT_TRUE(store->runs().empty());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(logs)) left.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"notes.json", "run-dir.json", "run-notes.txt"}));
}

}  // namespace
}  // namespace ruvo::logger
