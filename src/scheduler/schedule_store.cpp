#include "scheduler/schedule_store.hpp"

#include <charconv>
#include <ctime>
#include <limits>
#include <set>

#include "platform/os/calendar.hpp"
#include "util/text.hpp"

namespace ruvo::scheduler {
namespace {

using util::Json;

// An unsigned decimal number with an optional leading '+', nothing else.
std::optional<unsigned> read_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

Json task_to_json(const ScheduledTask& t) {
    Json j = Json::object();
    j["id"] = t.id;
    j["prompt"] = t.prompt;
    j["kind"] = t.kind;
    if (t.at) j["at"] = *t.at;
    if (t.every_secs) j["everySecs"] = *t.every_secs;
    j["nextRunMs"] = t.next_run_ms;
    j["enabled"] = t.enabled;
    j["createdMs"] = t.created_ms;
    if (t.last_run_ms) j["lastRunMs"] = *t.last_run_ms;
    j["runs"] = t.runs;
    if (t.taint_source) j["taintSource"] = *t.taint_source;
    return j;
}

std::optional<ScheduledTask> task_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto id = util::json_string(j, "id");
    auto prompt = util::json_string(j, "prompt");
    auto kind = util::json_string(j, "kind");
    // Stored numbers are non-negative integers: negative, fractional or text is unusable.
    auto next_run = util::json_uint(j, "nextRunMs");
    auto created = util::json_uint(j, "createdMs");
    auto enabled = util::json_bool(j, "enabled");
    auto runs = util::json_uint(j, "runs");
    if (!id || !prompt || !kind || !next_run || !created || !enabled || !runs ||
        *runs > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    ScheduledTask t;
    t.id = std::move(*id);
    t.prompt = std::move(*prompt);
    t.kind = std::move(*kind);
    t.next_run_ms = *next_run;
    t.created_ms = *created;
    t.enabled = *enabled;
    t.runs = static_cast<std::uint32_t>(*runs);
    if (!util::json_optional(j, "at", t.at) || !util::json_optional(j, "everySecs", t.every_secs) ||
        !util::json_optional(j, "lastRunMs", t.last_run_ms) ||
        !util::json_optional(j, "taintSource", t.taint_source)) {
        return std::nullopt;
    }
    return t;
}

std::optional<std::vector<ScheduledTask>> tasks_from_json(const Json& j) {
    if (!j.is_array()) return std::nullopt;
    std::vector<ScheduledTask> out;
    out.reserve(j.size());
    for (const auto& item : j) {
        auto t = task_from_json(item);
        if (!t) return std::nullopt;
        out.push_back(std::move(*t));
    }
    return out;
}

std::optional<std::pair<unsigned, unsigned>> parse_hh_mm(std::string_view text) {
    std::string_view s = util::trim(text);
    auto colon = s.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto hour = read_unsigned(util::trim(s.substr(0, colon)));
    auto minute = read_unsigned(util::trim(s.substr(colon + 1)));
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    return std::pair{*hour, *minute};
}

namespace {

// The local wall-clock reading of an instant, counted as if it were UTC seconds.
std::optional<std::int64_t> wall_clock_of(std::time_t t) {
    std::tm local{};
    if (!os::local_fields(t, local)) return std::nullopt;
    auto wall = os::utc_instant(local);
    if (!wall) return std::nullopt;
    return static_cast<std::int64_t>(*wall);
}

// The first instant at which the local clock shows `wanted` (wall-clock seconds as if UTC)
// or, when a change skips that reading, the first instant after the skip.
std::optional<std::int64_t> first_instant_at(std::int64_t wanted) {
    // Offsets are sampled hour by hour over two days around it so that both sides of a
    // daylight-saving change are seen; each candidate must read back as the wanted time.
    std::set<std::int64_t> offsets;
    for (int h = -26; h <= 26; ++h) {
        std::time_t probe = static_cast<std::time_t>(wanted + h * 3600LL);
        if (auto off = os::utc_offset_at(probe)) offsets.insert(*off);
    }
    if (offsets.empty()) return std::nullopt;
    std::optional<std::int64_t> first;
    for (std::int64_t off : offsets) {
        const std::int64_t candidate = wanted - off;
        if (wall_clock_of(static_cast<std::time_t>(candidate)) == wanted)
            first = first ? std::min(*first, candidate) : candidate;
    }
    if (first) return first;  // the earlier of two readings when the hour repeats
    // Skipped: across the jump the reading only moves forward, so the first instant whose
    // reading is at or past the wanted one is found by halving.
    std::int64_t lo = wanted - *offsets.rbegin();  // reads before the wanted time
    std::int64_t hi = wanted - *offsets.begin();   // reads after it
    while (lo + 1 < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        auto reading = wall_clock_of(static_cast<std::time_t>(mid));
        if (!reading) return std::nullopt;
        (*reading >= wanted ? hi : lo) = mid;
    }
    return hi;
}

}  // namespace

std::int64_t next_daily_run(unsigned hour, unsigned minute, std::int64_t now_ms) {
    std::int64_t now_s = now_ms / 1000;
    if (now_ms % 1000 < 0) --now_s;
    std::time_t now_t = static_cast<std::time_t>(now_s);
    std::tm today{};
    if (!os::local_fields(now_t, today)) return now_ms + 24LL * 3600 * 1000;

    // Today's time, else the same wall-clock time on the following days.
    for (int day = 0; day < 3; ++day) {
        std::tm wanted{};
        wanted.tm_year = today.tm_year;
        wanted.tm_mon = today.tm_mon;
        wanted.tm_mday = today.tm_mday + day;  // carried into the next month
        wanted.tm_hour = static_cast<int>(hour);
        wanted.tm_min = static_cast<int>(minute);
        auto wall = os::utc_instant(wanted);
        if (!wall) continue;
        auto at = first_instant_at(static_cast<std::int64_t>(*wall));
        if (at && *at * 1000 > now_ms) return *at * 1000 < 0 ? 0 : *at * 1000;
    }
    return now_ms + 24LL * 3600 * 1000;
}

ScheduleStore::ScheduleStore(std::filesystem::path file) : file_(std::move(file)) {}

std::shared_ptr<ScheduleStore> ScheduleStore::load(std::filesystem::path file) {
    auto store = std::make_shared<ScheduleStore>(std::move(file));
    auto j = util::read_json_file(store->file_);
    auto tasks = j ? tasks_from_json(*j) : std::nullopt;
    if (tasks) {
        store->tasks_ = std::move(*tasks);
    } else {
        util::set_aside_corrupt(store->file_, "ruvo_scheduler");
    }
    return store;
}

std::vector<ScheduledTask> ScheduleStore::tasks() const {
    std::lock_guard lock(mu_);
    return tasks_;
}

void ScheduleStore::update(const std::function<void(std::vector<ScheduledTask>&)>& fn) {
    std::lock_guard lock(mu_);
    fn(tasks_);
}

void ScheduleStore::add(ScheduledTask task) {
    {
        std::lock_guard lock(mu_);
        tasks_.push_back(std::move(task));
    }
    save();
}

std::size_t ScheduleStore::remove(const std::string& id) {
    std::size_t removed = 0;
    {
        std::lock_guard lock(mu_);
        removed = std::erase_if(tasks_, [&](const ScheduledTask& t) { return t.id == id; });
    }
    save();
    return removed;
}

void ScheduleStore::save() const {
    // Written under the lock so that two saves cannot land in the wrong order.
    std::lock_guard lock(mu_);
    Json arr = Json::array();
    for (const auto& t : tasks_) arr.push_back(task_to_json(t));
    (void)util::write_json_file(file_, arr);
}

}  // namespace ruvo::scheduler
