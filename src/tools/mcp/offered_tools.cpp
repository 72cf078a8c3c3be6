#include "tools/mcp/offered_tools.hpp"

#include <map>

#include "util/json_io.hpp"

namespace ruvo::tools::mcp {
namespace {

constexpr const char* kOfferFile = "mcp_offer.json";

struct Row {
    const char* tool;
    ToolTraits traits;
};

// read-only, destructive, open world
const Row kRows[] = {
    {"see_screen", {"screen", true, false, true}},  // the picture goes to the vision service
    {"capture_screen", {"screen", true, false, false}},
    {"read_ui", {"ui", true, false, false}},
    {"click_ui", {"ui", false, true, false}},
    {"type_into_ui", {"ui", false, true, false}},
    {"get_cursor_position", {"input", true, false, false}},
    {"move_mouse", {"input", false, false, false}},
    {"click", {"input", false, true, false}},
    {"type_text", {"input", false, true, false}},
    {"press_keys", {"input", false, true, false}},
    {"scroll", {"input", false, false, false}},
    {"web_search", {"web", true, false, true}},
    {"web_fetch", {"web", true, false, true}},
    {"http_request", {"web", false, true, true}},
    {"read_file", {"files", true, false, false}},
    {"list_dir", {"files", true, false, false}},
    {"find_files", {"files", true, false, false}},
    {"write_file", {"files", false, true, false}},
    {"zip_path", {"files", false, true, false}},
    {"create_document", {"documents", false, true, false}},
    {"schedule_task", {"schedule", false, false, false}},
    {"list_schedules", {"schedule", true, false, false}},
    {"cancel_schedule", {"schedule", false, true, false}},
    {"run_powershell", {"shell", false, true, true}},
    {"launch", {"launch", false, true, true}},
    {"list_processes", {"system", true, false, false}},
    {"clipboard_get", {"system", true, false, false}},
    {"clipboard_set", {"system", false, true, false}},
    {"notify", {"system", false, false, false}},
    {"wait", {"system", true, false, false}},
    {"remember", {"memory", false, false, false}},
    {"recall", {"memory", true, false, false}},
    {"set_plan", {"plan", false, false, false}},
    {"check_step", {"plan", false, false, false}},
};

}  // namespace

std::optional<ToolTraits> builtin_tool_traits(std::string_view tool) {
    for (const auto& r : kRows) {
        if (tool == r.tool) return r.traits;
    }
    return std::nullopt;
}

const std::vector<std::string>& tool_groups() {
    static const std::vector<std::string> groups = {"screen", "ui",        "input",    "web",
                                                    "files",  "documents", "schedule", "shell",
                                                    "launch", "system",    "memory",   "plan"};
    return groups;
}

std::set<std::string> default_offered_groups() {
    std::set<std::string> out(tool_groups().begin(), tool_groups().end());
    for (const char* off : {"shell", "launch", "input", "plan"}) out.erase(off);
    return out;
}

bool is_offered(std::string_view tool, const std::set<std::string>& groups) {
    auto traits = builtin_tool_traits(tool);
    return traits && groups.contains(std::string(traits->group));
}

util::Json offered_tool_list(const ToolRegistry& registry, const std::set<std::string>& groups) {
    util::Json list = util::Json::array();
    for (const ToolDescriptor* t : registry.tools()) {
        auto traits = builtin_tool_traits(t->name);
        if (!traits || !groups.contains(std::string(traits->group))) continue;
        util::Json schema = t->parameters.is_object() ? t->parameters : util::Json::object();
        if (!schema.contains("type")) schema["type"] = "object";
        list.push_back({{"name", t->name},
                        {"description", t->description},
                        {"inputSchema", std::move(schema)},
                        {"annotations",
                         {{"readOnlyHint", traits->read_only},
                          {"destructiveHint", traits->destructive},
                          {"openWorldHint", traits->open_world}}}});
    }
    return list;
}

std::set<std::string> load_offered_groups(const std::filesystem::path& data_dir) {
    auto j = util::read_json_file(data_dir / kOfferFile);
    if (!j) return default_offered_groups();
    const util::Json* groups = util::json_member(*j, "groups");
    if (groups == nullptr || !groups->is_array()) return default_offered_groups();
    std::set<std::string> out;
    for (const auto& g : *groups) {
        if (g.is_string()) out.insert(g.get<std::string>());
    }
    return out;
}

util::Result<void> save_offered_groups(const std::filesystem::path& data_dir,
                                       const std::set<std::string>& groups) {
    util::Json list = util::Json::array();
    for (const auto& g : tool_groups()) {
        if (groups.contains(g)) list.push_back(g);
    }
    return util::write_json_file(data_dir / kOfferFile, {{"groups", std::move(list)}});
}

}  // namespace ruvo::tools::mcp
