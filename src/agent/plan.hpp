#pragma once
// The task plan: one shared, numbered list of steps the model writes with `set_plan` and
// ticks off with `check_step`. Cleared at the start of every turn; never persisted.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_registry.hpp"
#include "util/result.hpp"

namespace ruvo::agent {

// Where a plan step stands. The words "pending", "active", "done", "failed" and "skipped" are
// what the model sends to `check_step`.
enum class StepStatus { Pending, Active, Done, Failed, Skipped };

std::string_view to_string(StepStatus status);
// nullopt for any other word.
std::optional<StepStatus> parse_step_status(std::string_view text);

struct PlanStep {
    std::string text;
    StepStatus status = StepStatus::Pending;
};

class PlanStore {
  public:
    void clear();
    // `steps` as the model sent it: non-strings and blanks are dropped.
    util::Result<std::string> set_plan(const util::Json& steps);
    // `status` as the model sent it: only "done", "failed" and "skipped" are accepted.
    util::Result<std::string> check_step(std::int64_t index, const std::string& status,
                                         const std::optional<std::string>& note);
    std::string render() const;
    // "{n}. {text}" for every step that is neither done nor skipped.
    std::vector<std::string> unfinished() const;
    std::vector<PlanStep> steps() const;

  private:
    mutable std::mutex mu_;
    std::vector<PlanStep> steps_;
};

std::string render_plan(const std::vector<PlanStep>& steps);

// Registers `set_plan` and `check_step`.
void register_plan_tools(tools::ToolRegistry& registry, std::shared_ptr<PlanStore> plan);

}  // namespace ruvo::agent
