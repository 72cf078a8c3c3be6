/*
 * Keeps the history of runs: a RunRecorder collects the steps of one run, and a RunStore holds the
 * recent finished ones. Each step goes out on the event bus as it happens, but nothing reaches the
 * disk or the store until finish, which writes a JSON and a Markdown file and then hands the store
 * a copy. At the next start load rebuilds the store from the JSON files alone. The store's list is
 * guarded by its mutex, and files are deleted after the lock is released.
 */
#include "logger/run_log.hpp"

#include <algorithm>
#include <limits>

#include "util/app_events.hpp"
#include "util/enum_words.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/path_text.hpp"
#include "util/uuid.hpp"

namespace ruvo::logger {
namespace {

namespace fs = std::filesystem;

// Verification shares the word of Reflection, which comes first and so is what it reads back as.
constexpr util::EnumWord<StepKind> kKindWords[] = {
    {StepKind::Goal, "goal"},
    {StepKind::Memory, "memory"},
    {StepKind::ToolCall, "tool_call"},
    {StepKind::ToolResult, "tool_result"},
    {StepKind::Plan, "plan"},
    {StepKind::Reflection, "reflection"},
    {StepKind::Verification, "reflection"},
    {StepKind::Final, "final"},
    {StepKind::Error, "error"},
};
constexpr util::EnumWord<RunOutcome> kOutcomeWords[] = {
    {RunOutcome::Running, "running"},     {RunOutcome::Ok, "ok"},
    {RunOutcome::Cancelled, "cancelled"}, {RunOutcome::Error, "error"},
    {RunOutcome::StepLimit, "steplimit"},
};

// Reads one step strictly: seq, kind, text and ts must be there with the right types, and
// run_from_json gives up the whole run when a step is refused.
std::optional<Step> step_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    Step s;
    auto seq = j.find("seq");
    auto kind = j.find("kind");
    auto text = j.find("text");
    auto ts = j.find("ts");
    if (seq == j.end() || kind == j.end() || text == j.end() || ts == j.end()) return std::nullopt;
    auto seq_v = util::json_uint(*seq);
    auto ts_v = util::json_uint(*ts);
    // The bound comes before the cast to 32 bits, which would otherwise turn 4,294,967,296 into 0.
    if (!seq_v || *seq_v > std::numeric_limits<std::uint32_t>::max() || !ts_v) return std::nullopt;
    if (!kind->is_string() || !text->is_string()) return std::nullopt;
    s.seq = static_cast<std::uint32_t>(*seq_v);
    // An unknown word does not cost the record; the step is read as a reflection.
    s.kind = parse_step_kind(kind->get_ref<const std::string&>()).value_or(StepKind::Reflection);
    s.text = text->get<std::string>();
    s.ts = *ts_v;
    if (!util::json_optional(j, "tool", s.tool)) return std::nullopt;
    if (!util::json_optional(j, "ok", s.ok)) return std::nullopt;
    if (!util::json_optional(j, "durationMs", s.duration_ms)) return std::nullopt;
    return s;
}

// Writes a missing value as an explicit null, so the key is present either way.
template <typename T>
Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

std::uint64_t now_ms(const util::Clock& clock) {
    // A clock before the epoch gives a negative number, which would become a huge one when made
    // unsigned; it is raised to 0 first.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock.now_ms()));
}

// Both files of a run share the stem "run-" and the id and differ only in extension. load counts
// on this when it finds the Markdown file from the JSON path.
fs::path json_file(const fs::path& dir, const std::string& id) {
    return dir / ("run-" + id + ".json");
}
fs::path md_file(const fs::path& dir, const std::string& id) {
    return dir / ("run-" + id + ".md");
}

bool is_run_file_name(const std::string& name) {
    auto ends_with = [&](std::string_view suffix) {
        return name.size() >= suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix.
    return name.size() > 3 && name.rfind("run-", 0) == 0 &&
           (ends_with(".json") || ends_with(".md"));
}

}  // namespace

std::string_view to_string(StepKind kind) {
    return util::word_of(kKindWords, kind, "reflection");
}

std::optional<StepKind> parse_step_kind(std::string_view text) {
    return util::value_of(kKindWords, text);
}

std::string_view to_string(RunOutcome outcome) {
    // The last argument is the word for a value not in the table.
    return util::word_of(kOutcomeWords, outcome, "ok");
}

std::optional<RunOutcome> parse_run_outcome(std::string_view text) {
    return util::value_of(kOutcomeWords, text);
}

Json to_json(const Step& s) {
    Json j = Json::object();
    j["seq"] = s.seq;
    j["kind"] = to_string(s.kind);
    j["text"] = s.text;
    // The optional members are left out when unset, unlike in log_event_payload, which writes them
    // as null.
    if (s.tool) j["tool"] = *s.tool;
    if (s.ok) j["ok"] = *s.ok;
    if (s.duration_ms) j["durationMs"] = *s.duration_ms;
    j["ts"] = s.ts;
    return j;
}

Json to_json(const RunLog& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["goal"] = r.goal;
    j["startedAt"] = r.started_at;
    // The end, model and answer are written as null when unset, while fileChanges below appears
    // only when there are changes.
    j["endedAt"] = or_null(r.ended_at);
    j["model"] = or_null(r.model);
    j["outcome"] = to_string(r.outcome);
    j["finalAnswer"] = or_null(r.final_answer);
    Json steps = Json::array();
    for (const auto& s : r.steps) steps.push_back(to_json(s));
    j["steps"] = std::move(steps);
    if (!r.file_changes.empty()) {
        Json files = Json::array();
        for (const auto& f : r.file_changes)
            files.push_back({{"path", f.path}, {"kind", f.created ? "created" : "replaced"}});
        j["fileChanges"] = std::move(files);
    }
    return j;
}

// Accepts what to_json writes. The core members and every step must be sound or the whole record
// is refused; an unknown outcome word and unusable file changes are tolerated.
std::optional<RunLog> run_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    RunLog r;
    auto id = j.find("id");
    auto goal = j.find("goal");
    auto started = j.find("startedAt");
    auto outcome = j.find("outcome");
    auto steps = j.find("steps");
    if (id == j.end() || goal == j.end() || started == j.end() || outcome == j.end() ||
        steps == j.end()) {
        return std::nullopt;
    }
    if (!id->is_string() || !goal->is_string() || !outcome->is_string() || !steps->is_array()) {
        return std::nullopt;
    }
    auto started_v = util::json_uint(*started);
    if (!started_v) return std::nullopt;
    r.id = id->get<std::string>();
    r.goal = goal->get<std::string>();
    r.started_at = *started_v;
    // An outcome word that is not in the table reads as Ok, the same default to_string uses.
    r.outcome = parse_run_outcome(outcome->get_ref<const std::string&>()).value_or(RunOutcome::Ok);
    if (!util::json_optional(j, "endedAt", r.ended_at)) return std::nullopt;
    if (!util::json_optional(j, "model", r.model)) return std::nullopt;
    if (!util::json_optional(j, "finalAnswer", r.final_answer)) return std::nullopt;
    r.steps.reserve(steps->size());
    for (const auto& el : *steps) {
        auto s = step_from_json(el);
        if (!s) return std::nullopt;
        r.steps.push_back(std::move(*s));
    }
    if (auto files = j.find("fileChanges"); files != j.end() && files->is_array()) {
        for (const auto& f : *files) {
            // A bad entry here costs only itself, since the list is an extra to the run.
            if (!f.is_object() || !f.contains("path") || !f["path"].is_string()) continue;
            // Only "created" sets the flag; any other word, or none, reads as replaced.
            r.file_changes.push_back(
                {f["path"].get<std::string>(), f.value("kind", std::string()) == "created"});
        }
    }
    return r;
}

Json run_summary(const RunLog& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["goal"] = r.goal;
    j["startedAt"] = r.started_at;
    j["endedAt"] = or_null(r.ended_at);
    j["model"] = or_null(r.model);
    j["outcome"] = to_string(r.outcome);
    // The number of steps, not the steps themselves, which keeps the list small; get_json gives
    // them in full.
    j["steps"] = r.steps.size();
    return j;
}

// The live form of a step. It names its run, because events of several runs can share one bus, and
// has the same keys for every step.
Json log_event_payload(const std::string& run_id, const Step& s) {
    Json j = Json::object();
    j["runId"] = run_id;
    j["seq"] = s.seq;
    j["kind"] = to_string(s.kind);
    j["text"] = s.text;
    j["tool"] = or_null(s.tool);
    j["ok"] = or_null(s.ok);
    j["durationMs"] = or_null(s.duration_ms);
    j["ts"] = s.ts;
    return j;
}

std::string render_markdown(const RunLog& r) {
    std::string md = "# RUVO run - " + r.goal + "\n\n";
    md += "- **id**: " + r.id + "\n";
    md += "- **outcome**: " + std::string(to_string(r.outcome)) + "\n";
    if (r.model) md += "- **model**: " + *r.model + "\n";
    if (r.ended_at) {
        // The clock can be set back during a run. A start of 1000 and an end of 2500 give 1500 ms,
        // an end of 900 gives 0 instead of a wrapped value.
        std::uint64_t duration = *r.ended_at > r.started_at ? *r.ended_at - r.started_at : 0;
        md += "- **duration**: " + std::to_string(duration) + " ms\n";
    }
    md += "\n## Steps\n\n";
    for (const auto& s : r.steps) {
        // The list numbers are the steps' own seq values, so the goal recorded by the RunRecorder
        // constructor appears as 0.
        md += std::to_string(s.seq) + ". **" + std::string(to_string(s.kind)) + "**";
        if (s.tool) md += " `" + *s.tool + "`";
        if (s.ok) md += *s.ok ? " \u2713" : " \u2715";
        if (s.duration_ms) md += " (" + std::to_string(*s.duration_ms) + " ms)";
        md += " - " + s.text + "\n";
    }
    if (!r.file_changes.empty()) {
        md += "\n## Files changed (undo keeps the old versions)\n\n";
        for (const auto& f : r.file_changes)
            md += "- " + std::string(f.created ? "created" : "replaced") + ": " + f.path + "\n";
    }
    if (r.final_answer) md += "\n## Final answer\n\n" + *r.final_answer + "\n";
    return md;
}

// Decides whether an id may become part of a file name. Dots and separators are not allowed, so
// "../x" fails, while a UUID of hex digits and hyphens passes.
bool is_safe_run_id(const std::string& id) {
    if (id.empty() || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// ---- RunStore ----

RunStore::RunStore(fs::path logs_dir) : dir_(std::move(logs_dir)) {}

std::shared_ptr<RunStore> RunStore::load(fs::path logs_dir) {
    auto store = std::make_shared<RunStore>(std::move(logs_dir));
    std::error_code ec;
    fs::directory_iterator it(store->dir_, ec);
    // A folder that is missing or cannot be read gives an empty store, not a failure.
    if (ec) return store;
    std::vector<std::pair<RunLog, fs::path>> runs;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        // Markdown files are passed over: they are made for reading, and nothing is loaded from
        // them.
        if (p.extension() != ".json") continue;
        auto json = util::read_json_file(p);
        // Files that cannot be read or are not runs are skipped but stay on disk, as they never
        // enter the list that is trimmed below.
        if (!json) continue;
        auto run = run_from_json(*json);
        if (!run) {
            util::log_debug("ruvo_logger", "skipping file that is not a run",
                            {{"path", util::utf8_of(p)}});
            continue;
        }
        // The path is kept with the run so that trimming deletes the file it was really read from,
        // whatever id the file holds.
        runs.emplace_back(std::move(*run), p);
    }
    // Directory order is arbitrary; ties on startedAt are broken by id so loads repeat.
    std::sort(runs.begin(), runs.end(), [](const auto& x, const auto& y) {
        const RunLog& a = x.first;
        const RunLog& b = y.first;
        return a.started_at != b.started_at ? a.started_at < b.started_at : a.id < b.id;
    });
    // Older runs than the newest 60 are never shown again: their files go, so that the
    // folder (and the next start's reading) stays bounded.
    const std::size_t dropped = runs.size() > kRecentRuns ? runs.size() - kRecentRuns : 0;
    for (std::size_t i = 0; i < dropped; ++i) {
        fs::path md = runs[i].second;
        md.replace_extension(".md");
        // With an error code a failed removal does not throw; the run is left out of memory all
        // the same, and the next load tries again.
        fs::remove(runs[i].second, ec);
        fs::remove(md, ec);
    }
    // What remains goes in oldest first, the order add continues and list_json reverses. No lock
    // is taken, as nobody else has the store yet.
    for (std::size_t i = dropped; i < runs.size(); ++i)
        store->runs_.push_back(std::move(runs[i].first));
    return store;
}

// Appends a run and trims the list from its old end. The ids to delete are gathered under the
// lock, and the slower file removal happens after it.
void RunStore::add(RunLog run) {
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(mu_);
        runs_.push_back(std::move(run));
        while (runs_.size() > kRecentRuns) {
            dropped.push_back(runs_.front().id);
            runs_.erase(runs_.begin());
        }
        // A record still listed under the same id keeps its files.
        std::erase_if(dropped, [&](const std::string& id) {
            return std::any_of(runs_.begin(), runs_.end(),
                               [&](const RunLog& r) { return r.id == id; });
        });
    }
    std::error_code ec;
    for (const auto& id : dropped) {
        // An id loaded from a file is whatever that file says, so it is checked before it names a
        // file to delete. The record has left the list either way.
        if (!is_safe_run_id(id)) continue;
        fs::remove(json_file(dir_, id), ec);
        fs::remove(md_file(dir_, id), ec);
    }
}

Json RunStore::list_json() const {
    std::lock_guard lock(mu_);
    Json arr = Json::array();
    // The list is kept oldest first, so walking it backwards puts the newest run on top.
    for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) arr.push_back(run_summary(*it));
    return arr;
}

std::optional<RunLog> RunStore::get(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = std::find_if(runs_.begin(), runs_.end(), [&](const RunLog& r) { return r.id == id; });
    if (it == runs_.end()) return std::nullopt;
    // A copy made under the lock, so the caller can use it while other threads change the list.
    return *it;
}

Json RunStore::get_json(const std::string& id) const {
    auto run = get(id);
    // An unknown id gives JSON null, not an error.
    return run ? to_json(*run) : Json(nullptr);
}

void RunStore::remove(const std::string& id) {
    {
        std::lock_guard lock(mu_);
        // The record leaves memory whatever the id looks like; only the file removal depends on
        // the check below.
        std::erase_if(runs_, [&](const RunLog& r) { return r.id == id; });
    }
    // The id comes from the page; one with separators or dots could name files elsewhere.
    if (!is_safe_run_id(id)) {
        util::log_warn("ruvo_logger", "refusing to delete run files of an unsafe id");
        return;
    }
    std::error_code ec;
    fs::remove(json_file(dir_, id), ec);
    fs::remove(md_file(dir_, id), ec);
}

// Empties the memory, then deletes by file name and not by record, so run files that load skipped
// go as well.
void RunStore::clear() {
    {
        std::lock_guard lock(mu_);
        runs_.clear();
    }
    std::error_code ec;
    fs::directory_iterator it(dir_, ec);
    if (ec) return;
    // The paths are collected first and removed afterwards, because whether an iterator still
    // shows entries deleted during the walk is not specified.
    std::vector<fs::path> doomed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        // Only plain files (or links, which remove() unlinks without following).
        if (it->is_directory(type_ec)) continue;
        if (is_run_file_name(it->path().filename().string())) doomed.push_back(it->path());
    }
    for (const auto& p : doomed) fs::remove(p, ec);
}

std::vector<RunLog> RunStore::runs() const {
    std::lock_guard lock(mu_);
    return runs_;
}

// ---- RunRecorder ----

RunRecorder::RunRecorder(std::string goal, std::shared_ptr<RunStore> store, util::EventBus& bus,
                         std::shared_ptr<util::Clock> clock)
    : store_(std::move(store)), bus_(bus), clock_(clock ? std::move(clock) : util::system_clock()) {
    // Failure to create the folder is ignored here; it shows up in finish as a logged write error.
    std::error_code ec;
    fs::create_directories(store_->dir(), ec);
    // The id and start time must be set before emit is called below, since the event carries the
    // id and the first step takes its time from the start.
    log_.id = util::new_uuid();
    log_.goal = std::move(goal);
    log_.started_at = now_ms(*clock_);
    log_.outcome = RunOutcome::Running;
    // The goal opens the run as step 0, so the steps alone tell the whole story to a listener.
    Step first{.seq = 0, .kind = StepKind::Goal, .text = log_.goal, .ts = log_.started_at};
    log_.steps.push_back(first);
    emit(first);
}

// Adds one step and announces it at once. Neither the counter nor the log is locked here, so calls
// on one recorder must not overlap.
Step RunRecorder::record(StepKind kind, std::string text, std::optional<std::string> tool,
                         std::optional<bool> ok, std::optional<std::uint64_t> duration_ms) {
    // Raised before use, so the numbers follow the order of the calls.
    Step s{.seq = ++counter_,
           .kind = kind,
           .text = std::move(text),
           .tool = std::move(tool),
           .ok = ok,
           .duration_ms = duration_ms,
           .ts = now_ms(*clock_)};
    emit(s);
    log_.steps.push_back(s);
    return s;
}

void RunRecorder::set_model(std::string model) {
    log_.model = std::move(model);
}

void RunRecorder::set_file_changes(std::vector<FileChangeNote> changes) {
    // Replaces any earlier list. Like the model, it has to be set before finish, which writes the
    // files and copies the log.
    log_.file_changes = std::move(changes);
}

void RunRecorder::finish(RunOutcome outcome, std::optional<std::string> final_answer) {
    // The closing values are set before anything is written, so both files and the store's copy
    // agree.
    log_.ended_at = now_ms(*clock_);
    log_.outcome = outcome;
    log_.final_answer = std::move(final_answer);
    const fs::path& dir = store_->dir();
    // A failed write is only logged and the run is still added, so it can be seen until the
    // program ends. The two files are written independently, and one can exist without the other.
    if (auto r = util::write_file_atomic_private(json_file(dir, log_.id),
                                                 util::dump_json(to_json(log_), 2));
        !r) {
        util::log_warn("ruvo_logger", "could not write run record", {{"error", r.error().full()}});
    }
    if (auto r = util::write_file_atomic_private(md_file(dir, log_.id), render_markdown(log_));
        !r) {
        util::log_warn("ruvo_logger", "could not write run summary", {{"error", r.error().full()}});
    }
    // Passed by value, so the store has its own copy and later changes to the recorder do not
    // reach it. This is also where the oldest run may be dropped.
    store_->add(log_);
}

void RunRecorder::emit(const Step& s) {
    util::EventEmitter(bus_).log(log_event_payload(log_.id, s));
}

}  // namespace ruvo::logger
