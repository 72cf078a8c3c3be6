#include "agent/phrases.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace ruvo::agent {

std::string status_phrase(const tools::ToolDescriptor* tool, std::string_view name,
                          const util::Json& args) {
    if (tool != nullptr && tool->status) return tool->status(args);
    return "using " + std::string(name) + "...";
}

std::string describe_call(const tools::ToolDescriptor* tool, std::string_view name,
                          const util::Json& args) {
    if (tool != nullptr && tool->describe) return tool->describe(args);
    return "Using " + std::string(name);
}

std::string result_text(const tools::ToolResult& result) {
    return result.ok() ? result->text : "Error: " + result.error().message;
}

std::string summarize_result(const tools::ToolDescriptor* tool, const tools::ToolResult& result) {
    // An action seen not to take is a failure wherever it is shown: the verdict leads.
    if (result.ok() && result->did_not_take) {
        std::string line = result->text;
        std::replace(line.begin(), line.end(), '\n', ' ');
        return util::truncate_text("Did not take — " + line, 220);
    }
    if (result.ok() && tool != nullptr && tool->summarize) return tool->summarize(*result);
    return util::truncate_text(result_text(result), 220);
}

}  // namespace ruvo::agent
