#pragma once
// The record of every agent run: its numbered steps, outcome and timing.
//
// A RunRecorder belongs to the one running turn: it publishes each step at once as a
// "ruvo://log" event and, when the turn finishes, writes logs/run-{id}.json and .md and hands
// the record to the RunStore, the shared list of the 60 most recent runs.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"
#include "util/events.hpp"
#include "util/json_io.hpp"

namespace ruvo::logger {

using util::Json;

// What a step records. Written as "goal", "memory", "tool_call", "tool_result", "plan",
// "reflection", "final" or "error".
//
// Verification is the completion check sending a draft answer back. It is a note of the agent
// like any other and is written as "reflection"; only the running turn tells the two apart
// (a verification counts as a problem of the run), so it reads back as Reflection.
enum class StepKind {
    Goal,
    Memory,
    ToolCall,
    ToolResult,
    Plan,
    Reflection,
    Verification,
    Final,
    Error
};

std::string_view to_string(StepKind kind);
// nullopt for any other word; "reflection" gives Reflection.
std::optional<StepKind> parse_step_kind(std::string_view text);

// How a run ended. Written as "running", "ok", "cancelled", "error" or "steplimit".
enum class RunOutcome { Running, Ok, Cancelled, Error, StepLimit };

std::string_view to_string(RunOutcome outcome);
// nullopt for any other word.
std::optional<RunOutcome> parse_run_outcome(std::string_view text);

struct Step {
    std::uint32_t seq = 0;  // 0 for the goal step, then 1, 2, 3...
    StepKind kind = StepKind::Goal;
    std::string text;
    std::optional<std::string> tool;
    std::optional<bool> ok;
    std::optional<std::uint64_t> duration_ms;
    std::uint64_t ts = 0;  // epoch ms

    bool operator==(const Step&) const = default;
};

// A file the run replaced (its old version kept for undo) or created.
struct FileChangeNote {
    std::string path;
    bool created = false;

    bool operator==(const FileChangeNote&) const = default;
};

struct RunLog {
    std::string id;
    std::string goal;
    std::uint64_t started_at = 0;
    std::optional<std::uint64_t> ended_at;
    std::optional<std::string> model;
    RunOutcome outcome = RunOutcome::Running;  // until the run ends
    std::optional<std::string> final_answer;
    std::vector<Step> steps;
    std::vector<FileChangeNote> file_changes;  // "fileChanges", written only when not empty

    bool operator==(const RunLog&) const = default;
};

inline constexpr std::size_t kRecentRuns = 60;

// A step writes tool, ok and durationMs only when present.
Json to_json(const Step& s);
// endedAt, model and finalAnswer are always written, null when absent.
Json to_json(const RunLog& r);
// Required: id, goal, startedAt, outcome, steps (and in a step seq, kind, text, ts).
// A kind or outcome word this version does not know reads as a reflection step or as an
// ok outcome (the page shows such a run as done), so the rest of the run still loads.
std::optional<RunLog> run_from_json(const Json& j);

// {id, goal, startedAt, endedAt, model, outcome, steps: count}, nulls for absent values.
Json run_summary(const RunLog& r);
// The "ruvo://log" payload: every member present, null where the step has no value.
Json log_event_payload(const std::string& run_id, const Step& s);
std::string render_markdown(const RunLog& r);

// True for ids that can safely name files in the logs folder (letters, digits, '-', '_').
bool is_safe_run_id(const std::string& id);

class RunStore {
  public:
    // `logs_dir` is the "logs" folder of the data directory; nothing is read.
    explicit RunStore(std::filesystem::path logs_dir);

    // Reads every *.json file in `logs_dir` that parses as a run, keeping the 60 with the
    // latest startedAt and deleting the files (.json and .md) of the older ones; unreadable
    // or invalid files are skipped and kept, a missing folder is empty.
    static std::shared_ptr<RunStore> load(std::filesystem::path logs_dir);

    // Appends; beyond 60 records the oldest leave the list and their files are deleted.
    void add(RunLog run);

    // Summaries, newest stored entry first (the `ruvo_list_runs` reply).
    Json list_json() const;
    // The first run with exactly this id.
    std::optional<RunLog> get(const std::string& id) const;
    // The `ruvo_get_run` reply: the run, or null.
    Json get_json(const std::string& id) const;
    // Removes every record with this id, then its two files. An id that could leave the
    // logs folder (see is_safe_run_id) deletes no file.
    void remove(const std::string& id);
    // Empties the list, then deletes every "run-*.json" and "run-*.md" file in the folder.
    void clear();

    std::vector<RunLog> runs() const;  // oldest first
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    mutable std::mutex mu_;
    std::vector<RunLog> runs_;
};

class RunRecorder {
  public:
    // Starts a run: creates the logs folder if needed, makes a new id, and records and
    // emits the goal step (seq 0). `bus` must outlive the recorder.
    RunRecorder(std::string goal, std::shared_ptr<RunStore> store, util::EventBus& bus,
                std::shared_ptr<util::Clock> clock);

    // Records the next step (seq 1, 2, ...) stamped now, emits it and returns a copy.
    Step record(StepKind kind, std::string text, std::optional<std::string> tool = std::nullopt,
                std::optional<bool> ok = std::nullopt,
                std::optional<std::uint64_t> duration_ms = std::nullopt);

    void set_model(std::string model);
    void set_file_changes(std::vector<FileChangeNote> changes);

    // Ends the run: sets endedAt, outcome and final answer, writes both files (failures
    // ignored) and adds the record to the store. Call once.
    void finish(RunOutcome outcome, std::optional<std::string> final_answer);

    // The record so far: the evidence for the completion check and the reflection.
    const RunLog& log() const { return log_; }

  private:
    void emit(const Step& s);

    std::shared_ptr<RunStore> store_;
    util::EventBus& bus_;
    std::shared_ptr<util::Clock> clock_;
    RunLog log_;
    std::uint32_t counter_ = 0;
};

}  // namespace ruvo::logger
