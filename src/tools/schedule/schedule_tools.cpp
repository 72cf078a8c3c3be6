#include "tools/schedule/schedule_tools.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "tools/args.hpp"
#include "tools/phrasing.hpp"
#include "tools/schema.hpp"
#include "tools/taint.hpp"
#include "util/text.hpp"
#include "util/time_format.hpp"
#include "util/uuid.hpp"

namespace ruvo::tools {
namespace {

using scheduler::ScheduledTask;

// Times stay within the signed range so that every stored time can be formatted back.
constexpr std::uint64_t kMaxTime =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Stops at kMaxTime instead of wrapping. Dividing before multiplying keeps the check itself from
// overflowing: for a = 2 and b = kMaxTime, b exceeds kMaxTime / 2, so the cap is returned. The
// test for zero guards the division.
std::uint64_t capped_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > kMaxTime / a) return kMaxTime;
    return a * b;
}

// Needs a <= kMaxTime, or the subtraction would wrap and the cap would be missed. The current time
// passed as `a` meets this because it comes from a signed value.
std::uint64_t capped_add(std::uint64_t a, std::uint64_t b) {
    return b > kMaxTime - a ? kMaxTime : a + b;
}

// Four random bytes become eight lowercase hex digits, high half first, so the byte 0x3F adds
// "3f".
std::string new_schedule_id() {
    static const char* hex = "0123456789abcdef";
    std::string bytes = util::random_bytes(4);
    std::string id;
    // The bytes are read as unsigned because a negative char would index before the start of
    // `hex`.
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 0xF];
    }
    return id;
}

// Intervals are stored in seconds but shown in whole minutes, so 300 reads "every 5 min". A kind
// that is neither interval nor daily reads "once".
std::string when_text(const ScheduledTask& t) {
    if (t.kind == scheduler::kKindInterval)
        return "every " + std::to_string(t.every_secs.value_or(0) / 60) + " min";
    if (t.kind == scheduler::kKindDaily) return "daily at " + t.at.value_or("");
    return "once";
}

std::string local_time(std::uint64_t ms) {
    // Without this check a larger unsigned value would turn negative in the cast below.
    if (ms > kMaxTime) return "?";
    return util::format_local_time(static_cast<std::int64_t>(ms));
}

ToolResult schedule_task(const Json& args, scheduler::ScheduleStore& store, util::Clock& clock,
                         const CallEnv& env) {
    auto prompt = arg_str(args, "prompt");
    if (!prompt) return prompt.error();
    const std::int64_t now_signed = clock.now_ms();
    const std::uint64_t now = static_cast<std::uint64_t>(std::max<std::int64_t>(now_signed, 0));

    ScheduledTask t;
    t.prompt = *prompt;
    // Minutes are non-negative JSON integers; a value of any other kind counts as absent.
    if (auto at = util::json_string(args, "daily_at")) {
        auto hm = scheduler::parse_hh_mm(*at);
        if (!hm) return util::Error("daily_at must be 'HH:MM' (24h)");
        t.kind = scheduler::kKindDaily;
        t.at = *at;
        t.next_run_ms = static_cast<std::uint64_t>(
            scheduler::next_daily_run(hm->first, hm->second, now_signed));
    } else if (auto every = util::json_uint(args, "every_minutes")) {
        const std::uint64_t n = std::max<std::uint64_t>(*every, 1);
        t.kind = scheduler::kKindInterval;
        t.every_secs = capped_mul(n, 60);
        t.next_run_ms = capped_add(now, capped_mul(n, 60'000));
    } else if (auto in = util::json_uint(args, "in_minutes")) {
        t.kind = scheduler::kKindOnce;
        t.next_run_ms = capped_add(now, capped_mul(*in, 60'000));
    } else {
        return util::Error(
            "provide exactly one timing: in_minutes, daily_at ('HH:MM'), or every_minutes");
    }
    t.id = new_schedule_id();
    t.enabled = true;
    t.created_ms = now;
    t.runs = 0;
    if (env.taint != nullptr && env.taint->tainted()) t.taint_source = env.taint->source();

    const std::string reply = "Scheduled (" + t.kind + "). Next run: " + local_time(t.next_run_ms) +
                              ". id=" + t.id + ". I'll wake up and do it automatically.";
    store.add(std::move(t));
    return reply;
}

ToolResult list_schedules(const scheduler::ScheduleStore& store) {
    std::string lines;
    for (const auto& t : store.tasks()) {
        // Disabled tasks are passed over, so a store holding nothing else is reported as having no
        // scheduled tasks.
        if (!t.enabled) continue;
        lines += "- [" + t.id + "] " + when_text(t) + " \xE2\x80\x94 next " +
                 local_time(t.next_run_ms) + " \xE2\x80\x94 \"" + util::take_chars(t.prompt, 80) +
                 "\"\n";
    }
    if (lines.empty()) return std::string("No scheduled tasks.");
    return "Scheduled tasks:\n" + lines;
}

}  // namespace

void register_schedule_tools(ToolRegistry& registry,
                             std::shared_ptr<scheduler::ScheduleStore> store,
                             std::shared_ptr<util::Clock> clock) {
    registry.add({
        .name = "schedule_task",
        .position = 90,
        .description = "Schedule RUVO to AUTOMATICALLY run a task later or on a repeating basis (a "
                       "reminder or recurring "
                       "job). Provide the instruction as `prompt`, plus exactly ONE timing: "
                       "`in_minutes` (run once after N "
                       "minutes), `daily_at` ('HH:MM' 24h local, runs every day), or "
                       "`every_minutes` (repeat every N "
                       "minutes). RUVO will wake up and do it on its own.",
        .parameters = schema::object({{"prompt", schema::of("string")},
                                      {"in_minutes", schema::of("integer")},
                                      {"daily_at", schema::of("string")},
                                      {"every_minutes", schema::of("integer")}},
                                     {"prompt"}),
        .handler = [store, clock](const Json& args, const CallEnv& env) -> ToolResult {
            return schedule_task(args, *store, *clock, env);
        },
        .describe = says_arg("Setting up an automatic task: ", "prompt", 70, true),
        .effect = [](const Json& args) -> std::optional<CallEffect> {
            return CallEffect{CallEffect::Kind::Keeps,
                              "schedule_task: " + util::take_chars(phrase_str(args, "prompt"), 400),
                              "schedules a task that runs on its own later"};
        },
    });
    registry.add({
        .name = "list_schedules",
        .position = 100,
        .description = "List RUVO's scheduled/recurring tasks and when each next runs.",
        .parameters = schema::object(),
        .handler = [store](const Json&, const CallEnv&) -> ToolResult {
            return list_schedules(*store);
        },
        .describe = says("Checking the scheduled tasks"),
    });
    registry.add({
        .name = "cancel_schedule",
        .position = 110,
        .description = "Cancel a scheduled task by its id (from list_schedules).",
        .parameters = schema::object({{"id", schema::of("string")}}, {"id"}),
        .handler = with_string_arg("id",
                                   [store](const std::string& id, const CallEnv&) -> ToolResult {
                                       if (store->remove(id) > 0)
                                           return "Cancelled schedule " + id + ".";
                                       return "No schedule with id " + id + ".";
                                   }),
        .describe = says_arg("Cancelling scheduled task ", "id"),
    });
}

}  // namespace ruvo::tools
