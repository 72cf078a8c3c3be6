#pragma once
// Short texts that tell the user what the agent is doing: the pet's bubble line, the description
// of a tool call in the run record, and the one-line summary of its result. Each tool's own texts
// live on its descriptor; these functions add the fallbacks for tools without them (or calls of
// names that are no tool at all).

#include <string>
#include <string_view>

#include "tools/tool_registry.hpp"

namespace ruvo::agent {

// Lower-case bubble text shown just before the tool runs ("taking a look at your screen...").
std::string status_phrase(const tools::ToolDescriptor* tool, std::string_view name,
                          const util::Json& args);

// One line describing the call, for the run record.
std::string describe_call(const tools::ToolDescriptor* tool, std::string_view name,
                          const util::Json& args);

// The text the model reads: the tool's text, or "Error: " and the message.
std::string result_text(const tools::ToolResult& result);

// One line summarising what came back; a failure is its result text cut to 220 characters, and
// so is an action seen not to take, after "Did not take — ".
std::string summarize_result(const tools::ToolDescriptor* tool, const tools::ToolResult& result);

}  // namespace ruvo::agent
