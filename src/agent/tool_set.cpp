#include "agent/tool_set.hpp"

#include "tools/desktop/input_tools.hpp"
#include "tools/desktop/ui_tools.hpp"
#include "tools/documents/document_tool.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/memory/memory_tools.hpp"
#include "tools/schedule/schedule_tools.hpp"
#include "tools/system/system_tools.hpp"
#include "tools/web/web_tools.hpp"

namespace ruvo::agent {

std::shared_ptr<tools::ToolRegistry> make_tool_registry(ToolSetDeps deps) {
    auto registry = std::make_shared<tools::ToolRegistry>();
    auto& r = *registry;
    r.set_approval(deps.approve);
    register_plan_tools(r, deps.plan);
    tools::register_memory_tools(r, deps.memory);
    const platform::Host& host = deps.platform.host;
    tools::register_system_tools(r, {.runner = deps.platform.processes,
                                     .notifier = deps.platform.notifier,
                                     .launcher = deps.platform.launcher,
                                     .processes = deps.platform.process_list,
                                     .clipboard = deps.platform.clipboard,
                                     .approve = deps.approve,
                                     .clock = deps.clock,
                                     .host = host});
    tools::register_schedule_tools(r, deps.schedules, deps.clock);
    tools::register_file_tools(r, host);
    tools::register_document_tool(r, {.data_dir = deps.data_dir,
                                      .runner = deps.platform.processes.get(),
                                      .host = host,
                                      .approve = deps.approve});
    tools::register_web_tools(r, std::move(deps.web), deps.approve);
    tools::register_screen_tools(r, {.screen = deps.platform.screen,
                                     .data_dir = deps.data_dir,
                                     .vision = std::move(deps.vision)});
    // The pointer's points and the controls' are those of the screen tools' picture.
    tools::register_input_tools(r, deps.platform.input, deps.platform.screen, host,
                                {.accessibility = deps.platform.accessibility, .clock = deps.clock});
    tools::register_ui_tools(r, {.accessibility = deps.platform.accessibility,
                                 .input = deps.platform.input,
                                 .clock = deps.clock,
                                 .host = host,
                                 .screen = deps.platform.screen});
    return registry;
}

}  // namespace ruvo::agent
