#pragma once
// Tool calls that a model wrote into its answer text instead of the `tool_calls` field, as
// small local models often do: a JSON object {"name": …, "arguments": …} or a list of them,
// one or more <tool_call>…</tool_call> blocks, or a fenced JSON block of the same shape.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_message.hpp"

namespace ruvo::llm {

// The names of the tools in a catalogue (a JSON array of {"type":"function","function":{…}}).
std::set<std::string> catalogue_tool_names(const Json& tools);

// The calls when the text is nothing but tool calls (a leading <think>…</think> block and
// white space aside) and every one names a tool in `known`; nullopt otherwise, so that any
// other text stays an answer. Each call gets an id from `new_id`; `arguments` is the JSON
// object as text ("{}" when the model gave none).
std::optional<std::vector<ToolCall>> tool_calls_from_text(
    std::string_view text, const std::set<std::string>& known,
    const std::function<std::string()>& new_id);

// "call_" and 24 random hex digits.
std::string new_tool_call_id();

}  // namespace ruvo::llm
