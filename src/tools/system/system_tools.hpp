#pragma once
// The operating-system tools: run_powershell, launch, list_processes, clipboard_get,
// clipboard_set, notify and wait.

#include <chrono>
#include <memory>

#include "platform/notifier.hpp"
#include "platform/process_runner.hpp"
#include "tools/system/powershell.hpp"
#include "tools/tool_registry.hpp"
#include "util/clock.hpp"

namespace ruvo::tools {

struct SystemToolDeps {
    std::shared_ptr<platform::ProcessRunner> runner;
    std::shared_ptr<platform::Notifier> notifier;
    ApprovalFn
        approve;  // usually ApprovalBroker::approval_fn(); without one, risky commands are denied
    std::shared_ptr<util::Clock> clock;
    std::chrono::milliseconds powershell_time_limit = kScriptTimeLimit;
};

void register_system_tools(ToolRegistry& registry, SystemToolDeps deps);

// "Waited 2.5 seconds." — the shortest decimal that reads back as the same value.
std::string waited_text(double seconds);

}  // namespace ruvo::tools
