#pragma once
// The `schedule_task`, `list_schedules` and `cancel_schedule` tools over the schedule store.

#include <memory>

#include "scheduler/schedule_store.hpp"
#include "tools/tool_registry.hpp"
#include "util/clock.hpp"

namespace ruvo::tools {

void register_schedule_tools(ToolRegistry& registry,
                             std::shared_ptr<scheduler::ScheduleStore> store,
                             std::shared_ptr<util::Clock> clock);

}  // namespace ruvo::tools
