/*
 * Builds the tool registry by calling one register function per tool group, handing each the
 * services it takes out of the deps. After each register call, a note is made of the tools that
 * are new in the registry, so the grouping is worked out by comparison and the register functions
 * need not report anything. This ties the code to a strict order: register a group, then note it,
 * before the next one starts. At the end the notes are sorted by need for a caller that asked for
 * them.
 */
#include "agent/tool_set.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "tools/desktop/input_tools.hpp"
#include "tools/desktop/ui_tools.hpp"
#include "tools/documents/document_tool.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/memory/memory_tools.hpp"
#include "tools/schedule/schedule_tools.hpp"
#include "tools/system/system_tools.hpp"
#include "tools/web/web_tools.hpp"

namespace ruvo::agent {

namespace {

// How much everyday tasks need each group: what a small context window keeps longest first.
constexpr const char* kGroupsByNeed[] = {"files", "system",    "memory", "schedule", "plan",
                                         "web",   "documents", "screen", "ui",       "input"};

// Notes which tools each register call added.
class GroupNotes {
  public:
    explicit GroupNotes(const tools::ToolRegistry& r) : r_(r) {}
    // Call this straight after the group's register call. Tools are credited to whichever group is
    // noted next, so a missed call would put them under the following group's name.
    void added(const char* group) {
        ToolGroup g{group, {}};
        for (const auto* t : r_.tools()) {
            // The insert succeeds only for a name not met before, so tools of earlier groups are
            // passed over.
            if (seen_.insert(t->name).second) g.tools.push_back(t->name);
        }
        // A group that added nothing new is still kept, with an empty tool list.
        groups_.push_back(std::move(g));
    }
    // Registration order does not matter here: "plan" is registered first but comes out fifth,
    // after "files", "system", "memory" and "schedule".
    std::vector<ToolGroup> by_need() const {
        std::vector<ToolGroup> out;
        for (const char* name : kGroupsByNeed) {
            for (const auto& g : groups_) {
                if (g.name == name) out.push_back(g);
            }
        }
        // A group missing from kGroupsByNeed is not lost: it goes last, in registration order.
        for (const auto& g : groups_) {
            if (std::find(std::begin(kGroupsByNeed), std::end(kGroupsByNeed), g.name) ==
                std::end(kGroupsByNeed))
                out.push_back(g);
        }
        return out;
    }

  private:
    // Held by reference, so the registry must outlive the notes.
    const tools::ToolRegistry& r_;
    std::set<std::string> seen_;
    std::vector<ToolGroup> groups_;
};

}  // namespace

std::shared_ptr<tools::ToolRegistry> make_tool_registry(ToolSetDeps deps,
                                                        std::vector<ToolGroup>* groups) {
    auto registry = std::make_shared<tools::ToolRegistry>();
    auto& r = *registry;
    r.set_approval(deps.approve);
    GroupNotes notes(r);
    register_plan_tools(r, deps.plan);
    notes.added("plan");
    tools::register_memory_tools(r, deps.memory);
    notes.added("memory");
    const platform::Host& host = deps.platform.host;
    tools::register_system_tools(r, {.runner = deps.platform.processes,
                                     .notifier = deps.platform.notifier,
                                     .launcher = deps.platform.launcher,
                                     .processes = deps.platform.process_list,
                                     .clipboard = deps.platform.clipboard,
                                     .approve = deps.approve,
                                     .clock = deps.clock,
                                     .host = host});
    notes.added("system");
    tools::register_schedule_tools(r, deps.schedules, deps.clock);
    notes.added("schedule");
    tools::register_file_tools(r, host);
    notes.added("files");
    tools::register_document_tool(r, {.data_dir = deps.data_dir,
                                      .runner = deps.platform.processes.get(),
                                      .host = host,
                                      .approve = deps.approve});
    notes.added("documents");
    // The web settings are moved out here, so nothing below may read deps.web; the approval
    // callback is copied.
    tools::register_web_tools(r, std::move(deps.web), deps.approve);
    notes.added("web");
    tools::register_screen_tools(r, {.screen = deps.platform.screen,
                                     .data_dir = deps.data_dir,
                                     .vision = std::move(deps.vision),
                                     .host = host});
    notes.added("screen");
    // The pointer's points and the controls' are those of the screen tools' picture.
    tools::register_input_tools(
        r, deps.platform.input, deps.platform.screen, host,
        {.accessibility = deps.platform.accessibility, .clock = deps.clock});
    notes.added("input");
    tools::register_ui_tools(r, {.accessibility = deps.platform.accessibility,
                                 .input = deps.platform.input,
                                 .clock = deps.clock,
                                 .host = host,
                                 .screen = deps.platform.screen});
    notes.added("ui");
    // Without an output pointer the sorting is skipped; with one, its previous contents are
    // replaced.
    if (groups != nullptr) *groups = notes.by_need();
    return registry;
}

}  // namespace ruvo::agent
