#pragma once
// Scheduled tasks and their store (schedules.json). The store is shared by the schedule tools
// and the scheduler loop; both change it only under its mutex and save after releasing it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json_io.hpp"

namespace ruvo::scheduler {

inline constexpr const char* kKindOnce = "once";
inline constexpr const char* kKindDaily = "daily";
inline constexpr const char* kKindInterval = "interval";

struct ScheduledTask {
    std::string id;                           // 8 lower-case hex digits
    std::string prompt;                       // handed to the agent when the task fires
    std::string kind;                         // "once", "daily" or "interval"
    std::optional<std::string> at;            // "HH:MM" as given (daily)
    std::optional<std::uint64_t> every_secs;  // interval length (interval)
    std::uint64_t next_run_ms = 0;
    bool enabled = true;
    std::uint64_t created_ms = 0;
    std::optional<std::uint64_t> last_run_ms;
    std::uint32_t runs = 0;
    // Where outside content came from when the task was made in a turn that had read it
    // ("taintSource", written only when set): its runs start as tainted turns.
    std::optional<std::string> taint_source;

    bool operator==(const ScheduledTask&) const = default;
};

// The file form; optional keys are written only when present.
util::Json task_to_json(const ScheduledTask& task);
// nullopt when a required key is missing or any known key has the wrong type or range.
std::optional<ScheduledTask> task_from_json(const util::Json& j);
// The whole list, or nullopt when any record is bad (the file is then treated as empty).
std::optional<std::vector<ScheduledTask>> tasks_from_json(const util::Json& j);

// "HH:MM" (blanks around either part and a leading '+' allowed) -> (hour, minute).
std::optional<std::pair<unsigned, unsigned>> parse_hh_mm(std::string_view text);

// The next instant after `now_ms` at which the local wall clock shows hour:minute:00: today's
// when still ahead, else the next day's. On a daylight-saving change, a time that happens
// twice counts at its first occurrence only, and a time the clocks skip runs at the first
// instant after the jump: either way once that day.
std::int64_t next_daily_run(unsigned hour, unsigned minute, std::int64_t now_ms);

class ScheduleStore {
  public:
    explicit ScheduleStore(std::filesystem::path file);

    // Reads the file; missing or malformed as a whole: an empty list (the next save replaces it).
    static std::shared_ptr<ScheduleStore> load(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }

    std::vector<ScheduledTask> tasks() const;

    // Runs `fn` on the list under the mutex (no saving).
    void update(const std::function<void(std::vector<ScheduledTask>&)>& fn);

    // Appends and saves.
    void add(ScheduledTask task);
    // Removes every task with this id (disabled ones too) and saves even when none matched.
    std::size_t remove(const std::string& id);

    // Writes the list; write errors are ignored (the list in memory stays authoritative).
    void save() const;

  private:
    std::filesystem::path file_;
    mutable std::mutex mu_;
    std::vector<ScheduledTask> tasks_;
};

}  // namespace ruvo::scheduler
