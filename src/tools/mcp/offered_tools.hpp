#pragma once
// RUVO's own tools as its tool server offers them to other programs: each built-in tool's
// group (the settings view turns groups on and off) and the hints a client reads before calling
// it (read-only, destructive, reaching the outside world).

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool_registry.hpp"

namespace ruvo::tools::mcp {

struct ToolTraits {
    std::string_view group;
    bool read_only = false;
    bool destructive = false;
    bool open_world = false;
};

// Nothing for a name that is not a built-in tool.
std::optional<ToolTraits> builtin_tool_traits(std::string_view tool);

// Every group, in the order the settings view lists them.
const std::vector<std::string>& tool_groups();
// What is offered before the user chose: all but running commands, launching programs, the
// pointer and keyboard, and the agent's own plan.
std::set<std::string> default_offered_groups();

// The tools/list entries of the offered groups, in the catalogue's order.
util::Json offered_tool_list(const ToolRegistry& registry, const std::set<std::string>& groups);
// Whether the tool may be called from outside.
bool is_offered(std::string_view tool, const std::set<std::string>& groups);

// The groups the user chose, kept in "mcp_offer.json" in the data folder; the defaults when
// there is no such file.
std::set<std::string> load_offered_groups(const std::filesystem::path& data_dir);
util::Result<void> save_offered_groups(const std::filesystem::path& data_dir,
                                       const std::set<std::string>& groups);

}  // namespace ruvo::tools::mcp
