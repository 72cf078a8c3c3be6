#pragma once
// The task plan: one shared, numbered list of steps the model writes with `set_plan` and
// ticks off with `check_step`. Cleared at the start of every turn; never persisted.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/tool_registry.hpp"
#include "util/result.hpp"

namespace ruvo::agent {

struct PlanStep {
    std::string text;
    std::string status;  // "pending", "active", "done", "failed" or "skipped"
};

class PlanStore {
public:
    void clear();
    // `steps` as the model sent it: non-strings and blanks are dropped.
    util::Result<std::string> set_plan(const util::Json& steps);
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
