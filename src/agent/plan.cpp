/*
 * Keeps the model's step list and offers it as two tools, set_plan and check_step. set_plan
 * replaces the whole list and makes its first step active; check_step then records an outcome for
 * a step and moves the active mark on to the first step still pending. Both answer with the
 * rendered plan, so the model sees the new state after a successful call. PlanStore guards the
 * list with one mutex, and the tool handlers share ownership of the store with whoever registered
 * them.
 */
#include "agent/plan.hpp"

#include "tools/args.hpp"
#include "tools/phrasing.hpp"
#include "tools/schema.hpp"
#include "util/enum_words.hpp"
#include "util/text.hpp"

namespace ruvo::agent {
namespace {

constexpr util::EnumWord<StepStatus> kMarkers[] = {
    {StepStatus::Pending, "[ ]"}, {StepStatus::Active, "[>]"},  {StepStatus::Done, "[x]"},
    {StepStatus::Failed, "[!]"},  {StepStatus::Skipped, "[-]"},
};

std::string_view marker(StepStatus status) {
    return util::word_of(kMarkers, status, "[ ]");
}

// Failed is deliberately absent: a failed step still shows up in PlanStore::unfinished().
bool finished(StepStatus status) {
    return status == StepStatus::Done || status == StepStatus::Skipped;
}

}  // namespace

namespace {

constexpr util::EnumWord<StepStatus> kStatusWords[] = {
    {StepStatus::Pending, "pending"}, {StepStatus::Active, "active"},   {StepStatus::Done, "done"},
    {StepStatus::Failed, "failed"},   {StepStatus::Skipped, "skipped"},
};

}  // namespace

std::string_view to_string(StepStatus status) {
    return util::word_of(kStatusWords, status, "pending");
}

// Knows all five words, "pending" and "active" included; check_step narrows them to the three
// outcomes.
std::optional<StepStatus> parse_step_status(std::string_view text) {
    return util::value_of(kStatusWords, text);
}

// Takes no lock itself, so PlanStore calls it while holding its mutex. A two-step plan reads
// "Plan:", then "[x] 1. Open", then "[>] 2. Save", each line ending in a line feed.
std::string render_plan(const std::vector<PlanStep>& steps) {
    if (steps.empty()) return "(no plan set)";
    std::string out = "Plan:\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        out += marker(steps[i].status);
        out += ' ';
        out += std::to_string(i + 1);
        out += ". ";
        out += steps[i].text;
        out += '\n';
    }
    return out;
}

void PlanStore::clear() {
    std::lock_guard lock(mu_);
    steps_.clear();
}

util::Result<std::string> PlanStore::set_plan(const util::Json& steps) {
    // The new list is built aside and swapped in only once it is known to hold a step, so a
    // rejected call leaves the previous plan untouched.
    std::vector<PlanStep> fresh;
    if (steps.is_array()) {
        for (const auto& el : steps) {
            if (!el.is_string()) continue;
            auto t = util::trim(el.get_ref<const std::string&>());
            // The test is on the steps kept so far, not on the position in the array. For [7, " ",
            // "Open", "Save"] the first two are dropped, "Open" becomes active and "Save" pending.
            const StepStatus status = fresh.empty() ? StepStatus::Active : StepStatus::Pending;
            if (!t.empty()) fresh.push_back({std::string(t), status});
        }
    }
    if (fresh.empty()) return util::Error("set_plan needs a non-empty 'steps' array of strings");
    std::lock_guard lock(mu_);
    steps_ = std::move(fresh);
    // Uses the free function because render() would lock mu_ a second time, which a std::mutex
    // does not allow.
    return render_plan(steps_);
}

util::Result<std::string> PlanStore::check_step(std::int64_t index, const std::string& status,
                                                const std::optional<std::string>& note) {
    const auto parsed = parse_step_status(status);
    // An unknown word parses to nullopt, which differs from all three values and is refused here
    // too; that is what makes reading *parsed further down valid.
    if (parsed != StepStatus::Done && parsed != StepStatus::Failed &&
        parsed != StepStatus::Skipped) {
        return util::Error("status must be done, failed, or skipped");
    }
    std::lock_guard lock(mu_);
    // Tested before the range so that the model is told to call set_plan and not that its index is
    // outside a plan of 0 steps.
    if (steps_.empty()) return util::Error("no plan set — call set_plan first");
    // Steps are numbered from 1, as rendered. Zero must be refused before the subtraction below,
    // and the sign is tested before the cast to unsigned.
    if (index <= 0 || static_cast<std::uint64_t>(index) > steps_.size()) {
        return util::Error("step index " + std::to_string(index) + " out of range (plan has " +
                           std::to_string(steps_.size()) + " steps)");
    }
    PlanStep& step = steps_[static_cast<std::size_t>(index - 1)];
    step.status = *parsed;
    // The note becomes part of the step text, so it also appears in later renderings and in
    // unfinished(). A second note on the same step is added after the first.
    if (note && !note->empty()) step.text += " — " + *note;
    // The search starts at the top of the list, not after the step just marked. With three fresh
    // steps, marking 1 as done makes 2 active; when nothing is pending, no mark moves.
    for (auto& s : steps_) {
        if (s.status == StepStatus::Pending) {
            s.status = StepStatus::Active;
            break;
        }
    }
    return render_plan(steps_);
}

std::string PlanStore::render() const {
    std::lock_guard lock(mu_);
    return render_plan(steps_);
}

std::vector<std::string> PlanStore::unfinished() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        if (!finished(steps_[i].status))
            out.push_back(std::to_string(i + 1) + ". " + steps_[i].text);
    }
    return out;
}

std::vector<PlanStep> PlanStore::steps() const {
    std::lock_guard lock(mu_);
    // Returns a copy made under the lock, which the caller can read while other threads change the
    // plan.
    return steps_;
}

void register_plan_tools(tools::ToolRegistry& registry, std::shared_ptr<PlanStore> plan) {
    namespace schema = tools::schema;
    registry.add({
        .name = "set_plan",
        .position = 40,
        .description = "REQUIRED at the start of any multi-step task: write your step-by-step plan "
                       "(3-10 short steps). "
                       "The plan is shown to the user, tracked, and checked at the end — a task is "
                       "only complete when "
                       "every step is done. Replaces any previous plan.",
        .parameters = schema::object({{"steps", schema::string_array()}}, {"steps"}),
        .updates_plan = true,
        .handler = [plan](const util::Json& args, const tools::CallEnv&) -> tools::ToolResult {
            // A null value that outlives the call, so `steps` can refer to it or to the argument
            // without a copy. set_plan answers null with its usual error. The contains test is
            // needed because a const JSON object must not be indexed with a missing key.
            static const util::Json kNone;
            const util::Json& steps =
                (args.is_object() && args.contains("steps")) ? args["steps"] : kNone;
            return plan->set_plan(steps);
        },
        .status = tools::says("making a plan..."),
        .describe =
            [](const util::Json& a) {
                const bool listed = a.is_object() && a.contains("steps") && a["steps"].is_array();
                return "Writing a " + std::to_string(listed ? a["steps"].size() : 0) + "-step plan";
            },
    });
    registry.add({
        .name = "check_step",
        .position = 50,
        .description = "Mark a plan step's outcome as you finish it: done, failed, or skipped "
                       "(with an optional short "
                       "note). Keep the plan current — it's how you and the user track progress on "
                       "long tasks.",
        .parameters = schema::object(
            {{"index", schema::described("integer", "step number from set_plan (starting at 1)")},
             {"status", schema::one_of({"done", "failed", "skipped"})},
             {"note", schema::of("string")}},
            {"index", "status"}),
        .updates_plan = true,
        .handler = [plan](const util::Json& args, const tools::CallEnv&) -> tools::ToolResult {
            // Each argument is checked in turn and the first problem is returned, before the plan
            // is touched. Only the note may be missing.
            auto index = tools::arg_int(args, "index");
            if (!index) return index.error();
            auto status = tools::arg_str(args, "status");
            if (!status) return status.error();
            return plan->check_step(*index, *status, tools::opt_str(args, "note"));
        },
        .status = tools::says("checking off a step..."),
        .describe =
            [](const util::Json& a) {
                return "Marking plan step " + std::to_string(tools::phrase_int(a, "index")) +
                       " as " + tools::phrase_str(a, "status");
            },
    });
}

}  // namespace ruvo::agent
