#include "scheduler/scheduler_loop.hpp"

#include <algorithm>
#include <limits>

#include "util/log.hpp"

namespace ruvo::scheduler {
namespace {

constexpr std::uint64_t kDefaultIntervalMs = 3'600'000;

// Clamps instead of wrapping: a wrapped sum would be a small number, so the task would be due at
// every check.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

std::uint64_t secs_to_ms(std::uint64_t secs) {
    return secs > std::numeric_limits<std::uint64_t>::max() / 1000
               ? std::numeric_limits<std::uint64_t>::max()
               : secs * 1000;
}

// Moves a task past this firing. A kind other than daily or interval is treated as one-shot and
// disabled.
void advance(ScheduledTask& t, std::int64_t now_ms) {
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0));
    t.last_run_ms = now;
    if (t.runs < std::numeric_limits<std::uint32_t>::max()) ++t.runs;
    if (t.kind == kKindDaily) {
        auto hm = t.at ? parse_hh_mm(*t.at) : std::nullopt;
        // Without a readable time there is no next run; left enabled, the task would stay due and
        // fire at every check.
        if (!hm) {
            t.enabled = false;
            return;
        }
        t.next_run_ms = static_cast<std::uint64_t>(next_daily_run(hm->first, hm->second, now_ms));
    } else if (t.kind == kKindInterval) {
        // Measured from this firing: a late check does not make up for missed runs.
        const std::uint64_t step = t.every_secs
                                       ? secs_to_ms(std::max(*t.every_secs, kMinIntervalSecs))
                                       : kDefaultIntervalMs;
        // With every_secs 10 the step is raised to 30 s, so a firing at 1,000,000 ms sets the next
        // to 1,030,000.
        t.next_run_ms = saturating_add(now, step);
    } else {
        t.enabled = false;
    }
}

}  // namespace

std::vector<ScheduledTask> take_due(ScheduleStore& store, std::int64_t now_ms) {
    std::vector<ScheduledTask> due;
    store.update([&](std::vector<ScheduledTask>& tasks) {
        for (auto& t : tasks) {
            if (!t.enabled) continue;
            if (now_ms < 0 || static_cast<std::uint64_t>(now_ms) < t.next_run_ms) continue;
            due.push_back(t);
            advance(t, now_ms);
        }
    });
    // save() locks the same mutex as update(), so it must wait until update() has returned.
    if (!due.empty()) store.save();
    return due;
}

void run_scheduler_check(ScheduleStore& store, std::int64_t now_ms, platform::Notifier* notifier,
                         const SendScheduled& send) {
    auto due = take_due(store, now_ms);
    for (const auto& t : due) {
        util::log_info("ruvo_scheduler", "scheduled task due", {{"id", t.id}, {"kind", t.kind}});
        if (notifier != nullptr) (void)notifier->notify(kNotificationTitle, t.prompt);
        if (send && !send(t.prompt, t.taint_source.value_or(""))) {
            util::log_debug("ruvo_scheduler", "agent queue closed; prompt dropped", {{"id", t.id}});
        }
    }
}

void scheduler_loop(std::stop_token stop, std::shared_ptr<ScheduleStore> store,
                    std::shared_ptr<util::Clock> clock,
                    std::shared_ptr<platform::Notifier> notifier, SendScheduled send) {
    while (!stop.stop_requested()) {
        run_scheduler_check(*store, clock->now_ms(), notifier.get(), send);
        if (!clock->sleep_for(kCheckPeriod, stop)) break;
    }
}

std::jthread start_scheduler(std::shared_ptr<ScheduleStore> store,
                             std::shared_ptr<util::Clock> clock,
                             std::shared_ptr<platform::Notifier> notifier, SendScheduled send) {
    // The lambda shares ownership of what the loop uses. Destroying the returned thread requests a
    // stop and waits for the loop to end.
    return std::jthread([store = std::move(store), clock = std::move(clock),
                         notifier = std::move(notifier),
                         send = std::move(send)](std::stop_token stop) {
        scheduler_loop(stop, store, clock, notifier, send);
    });
}

}  // namespace ruvo::scheduler
