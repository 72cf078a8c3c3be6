#pragma once
// The operating-system tools: run_powershell (the machine's shell, whatever the name says),
// launch, list_processes, clipboard_get, clipboard_set, notify and wait.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_launcher.hpp"
#include "platform/clipboard.hpp"
#include "platform/host.hpp"
#include "platform/notifier.hpp"
#include "platform/process_list.hpp"
#include "platform/process_runner.hpp"
#include "tools/system/shell_command.hpp"
#include "tools/tool_registry.hpp"
#include "util/clock.hpp"

namespace ruvo::tools {

struct SystemToolDeps {
    std::shared_ptr<platform::ProcessRunner> runner;
    std::shared_ptr<platform::Notifier> notifier;
    std::shared_ptr<platform::AppLauncher> launcher;
    std::shared_ptr<platform::ProcessList> processes;
    std::shared_ptr<platform::Clipboard> clipboard;
    ApprovalFn
        approve;  // usually ApprovalBroker::approval_fn(); without one, risky commands are denied
    std::shared_ptr<util::Clock> clock;
    platform::Host host;  // the shell commands run in, and the words the model is told
    std::chrono::milliseconds shell_time_limit = kScriptTimeLimit;
};

void register_system_tools(ToolRegistry& registry, SystemToolDeps deps);

// The command `launch` would run, as the host's shell would write it, when launching `target`
// starts a program (by a bare name, a program file, or with arguments); none when it only opens
// a web address, a document or a folder with the desktop's handler.
std::optional<std::string> launched_command(const std::string& target, const std::string& args,
                                            const platform::Host& host);

// "Waited 2.5 seconds." — the shortest decimal that reads back as the same value.
std::string waited_text(double seconds);

}  // namespace ruvo::tools
