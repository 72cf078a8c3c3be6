#pragma once
// The scheduler task: every 20 seconds (first check at once) it fires the tasks that are due —
// a desktop notification, then the prompt handed to the agent as a scheduled job.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/notifier.hpp"
#include "scheduler/schedule_store.hpp"
#include "util/clock.hpp"

namespace ruvo::scheduler {

inline constexpr std::chrono::milliseconds kCheckPeriod{20'000};
inline constexpr std::uint64_t kMinIntervalSecs = 30;
inline constexpr const char* kNotificationTitle = "RUVO \xE2\x80\x94 scheduled task";

// Hands a prompt to the agent, with where the outside content came from that the task was made
// after (empty for none); false when the queue is closed (the prompt is then dropped).
using SendScheduled = std::function<bool(std::string prompt, std::string taint_source)>;

// Advances every enabled task with now >= nextRunMs (runs, lastRunMs, the next time by kind,
// one-shot tasks disabled) and saves when any was due. Returns copies of the due tasks as
// they were before the change, in stored order.
std::vector<ScheduledTask> take_due(ScheduleStore& store, std::int64_t now_ms);

// One check: take_due, then notification and agent job per due task (failures ignored).
void run_scheduler_check(ScheduleStore& store, std::int64_t now_ms, platform::Notifier* notifier,
                         const SendScheduled& send);

// Checks until `stop` is requested; waits go through `clock`.
void scheduler_loop(std::stop_token stop, std::shared_ptr<ScheduleStore> store,
                    std::shared_ptr<util::Clock> clock,
                    std::shared_ptr<platform::Notifier> notifier, SendScheduled send);

std::jthread start_scheduler(std::shared_ptr<ScheduleStore> store,
                             std::shared_ptr<util::Clock> clock,
                             std::shared_ptr<platform::Notifier> notifier, SendScheduled send);

}  // namespace ruvo::scheduler
