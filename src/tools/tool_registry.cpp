/*
 * Keeps the tool descriptors in a map by name and derives from it the position-sorted list and the
 * JSON catalogue, both rebuilt on each call.
 */
#include "tools/tool_registry.hpp"

#include <algorithm>
#include <stdexcept>

namespace ruvo::tools {

void ToolRegistry::add(ToolDescriptor tool) {
    // The tool's own name is skipped, so a replacement may keep its position; a clash throws
    // before the map is touched.
    for (const auto& [name, other] : tools_) {
        if (name != tool.name && other.position == tool.position) {
            throw std::logic_error("tools " + name + " and " + tool.name + " share position " +
                                   std::to_string(tool.position));
        }
    }
    // Copied first, because the tool itself is moved into the map as the value.
    std::string name = tool.name;
    tools_.insert_or_assign(std::move(name), std::move(tool));
}

const ToolDescriptor* ToolRegistry::find(const std::string& name) const {
    auto it = tools_.find(name);
    return it == tools_.end() ? nullptr : &it->second;
}

std::vector<const ToolDescriptor*> ToolRegistry::tools() const {
    std::vector<const ToolDescriptor*> out;
    out.reserve(tools_.size());
    // These point into the map's nodes, so they stay valid while further tools are added.
    for (const auto& [name, tool] : tools_) out.push_back(&tool);
    std::sort(out.begin(), out.end(), [](const ToolDescriptor* a, const ToolDescriptor* b) {
        return a->position < b->position;
    });
    return out;
}

Json ToolRegistry::catalogue() const {
    Json list = Json::array();
    for (const ToolDescriptor* tool : tools()) {
        Json function = Json::object();
        function["name"] = tool->name;
        function["description"] = tool->description;
        function["parameters"] = tool->parameters;
        Json entry = Json::object();
        entry["type"] = "function";
        entry["function"] = std::move(function);
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace ruvo::tools
