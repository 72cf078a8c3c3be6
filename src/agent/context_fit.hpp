#pragma once
// Fitting a request into the model's context window. The estimate is the trimming's own
// (bytes / 4, see estimate_tokens), scaled by what the server's count of earlier prompts
// showed. When the prompt, the tools and the history leave too little room for the reply, the
// request is shrunk in a fixed order that keeps the agent working:
//   1. every tool result is capped to a share of the window;
//   2. old exchanges before the current task leave, then the current task's older tool
//      results are cut short (the newest results stay as capped);
//   3. tool groups the conversation has not used are left out, least needed first;
//   4. the system prompt's tail is cut; its head always stays.
// The conversation itself is left as it is: a later model with a larger window gets it whole.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "llm/chat_message.hpp"
#include "llm/model_client.hpp"
#include "util/json_io.hpp"

namespace ruvo::agent {

// Tools that go together (the files tools, the web tools…), named by their group.
struct ToolGroup {
    std::string name;
    std::vector<std::string> tools;
};

struct FitInput {
    const std::vector<llm::ChatMessage>& conversation;
    const util::Json& catalogue;
    // Most needed first; a tool in no group counts as a group of its own, after them.
    const std::vector<ToolGroup>& groups;
    std::size_t window = 0;  // prompt and reply together, in the server's tokens
    double ratio = 1.0;      // server tokens per estimated token
};

struct FittedRequest {
    std::vector<llm::ChatMessage> messages;
    util::Json tools;
    std::size_t max_tokens = 0;  // the room left for the reply
    std::size_t estimated = 0;   // the estimate of what is sent (messages and tools)
    std::size_t needed = 0;      // server tokens the request would need whole, reply room included
    bool fits = true;
    std::vector<std::string> cuts;  // what was shortened, in order, for the log
};

inline constexpr const char* kFitMarker = "\n\u2026[cut to fit the model's context window]";
inline constexpr std::size_t kMaxReplyTokens = 8192;

// The room kept for the reply: a quarter of the window, from 256 to 8192 tokens.
std::size_t reply_room(std::size_t window);
// The estimate of a tool catalogue as sent: its JSON text's bytes / 4.
std::size_t estimate_tools(const util::Json& tools);

FittedRequest fit_request(const FitInput& in);

// The model the next request goes to first, and its window: as its server said, else the
// setting for services that do not say.
std::pair<std::string, llm::ContextWindow> window_in_use(const llm::ModelClient& model);

// A request without tools (the completion check, the reflection) fitted into the window of the
// model in use: its longest texts are cut short, heads kept, until it fits.
util::Result<llm::ModelReply> chat_fitted(llm::ModelClient& model,
                                          std::vector<llm::ChatMessage> messages);

}  // namespace ruvo::agent
