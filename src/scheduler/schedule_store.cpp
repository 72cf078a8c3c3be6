#include "scheduler/schedule_store.hpp"

#include <charconv>
#include <ctime>
#include <limits>
#include <set>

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

bool same_wall_clock(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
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
        !util::json_optional(j, "lastRunMs", t.last_run_ms)) {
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

std::int64_t next_daily_run(unsigned hour, unsigned minute, std::int64_t now_ms) {
    std::int64_t now_s = now_ms / 1000;
    if (now_ms % 1000 < 0) --now_s;
    std::time_t now_t = static_cast<std::time_t>(now_s);
    std::tm today{};
    if (localtime_r(&now_t, &today) == nullptr) return now_ms + 60'000;

    std::tm wanted = today;
    wanted.tm_hour = static_cast<int>(hour);
    wanted.tm_min = static_cast<int>(minute);
    wanted.tm_sec = 0;

    // The wall-clock reading as if it were UTC; the real instant is that minus the zone's
    // offset in force then. Offsets are sampled hour by hour over two days around it so that
    // both sides of a daylight-saving change are seen; each candidate must read back as the
    // wanted wall-clock time. None: the time is skipped today; two: it happens twice.
    std::tm as_utc = wanted;
    const std::time_t naive = timegm(&as_utc);
    std::set<std::int64_t> offsets;
    for (int h = -26; h <= 26; ++h) {
        std::time_t probe = naive + static_cast<std::time_t>(h) * 3600;
        std::tm local{};
        if (localtime_r(&probe, &local) != nullptr) offsets.insert(local.tm_gmtoff);
    }
    std::set<std::int64_t> instants;
    for (std::int64_t off : offsets) {
        std::time_t candidate = naive - static_cast<std::time_t>(off);
        std::tm back{};
        if (localtime_r(&candidate, &back) != nullptr && same_wall_clock(back, wanted)) {
            instants.insert(static_cast<std::int64_t>(candidate));
        }
    }
    if (instants.size() != 1) return now_ms + 60'000;

    std::int64_t at_ms = *instants.begin() * 1000;
    if (at_ms <= now_ms) at_ms += 24LL * 3600 * 1000;
    return at_ms < 0 ? 0 : at_ms;
}

ScheduleStore::ScheduleStore(std::filesystem::path file) : file_(std::move(file)) {}

std::shared_ptr<ScheduleStore> ScheduleStore::load(std::filesystem::path file) {
    auto store = std::make_shared<ScheduleStore>(std::move(file));
    if (auto j = util::read_json_file(store->file_)) {
        if (auto tasks = tasks_from_json(*j)) store->tasks_ = std::move(*tasks);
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
