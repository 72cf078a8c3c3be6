#pragma once
// The model's message records; also the records of the conversation file.
// Written: `role` always, absent optional fields omitted (never null).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_io.hpp"
#include "util/result.hpp"

namespace ruvo::llm {

using util::Json;

struct FunctionCall {
    std::string name;
    std::string arguments;  // a JSON object as text, exactly as the model sent it

    bool operator==(const FunctionCall&) const = default;
};

struct ToolCall {
    std::string id;
    std::string type = "function";
    FunctionCall function;

    bool operator==(const ToolCall&) const = default;
};

// Who a message is from. Written as "system", "user", "assistant" or "tool".
enum class Role { System, User, Assistant, Tool };

std::string_view to_string(Role role);
// nullopt for any other word (the words are case-sensitive).
std::optional<Role> parse_role(std::string_view text);

struct ChatMessage {
    Role role = Role::User;
    std::optional<std::string> content;
    std::optional<std::vector<ToolCall>> tool_calls;
    std::optional<std::string> tool_call_id;
    std::optional<std::string> name;

    static ChatMessage system(std::string text);
    static ChatMessage user(std::string text);
    static ChatMessage assistant(std::string text);
    static ChatMessage assistant(std::optional<std::string> text, std::vector<ToolCall> calls);
    static ChatMessage tool(std::string text, std::string call_id, std::string tool_name);

    bool operator==(const ChatMessage&) const = default;
};

// The server's own count of a request's tokens, when it reports one.
struct Usage {
    std::size_t prompt_tokens = 0;
    std::size_t completion_tokens = 0;
};

struct ModelReply {
    std::optional<std::string> content;
    std::vector<ToolCall> tool_calls;
    std::string model;
    bool calls_from_text = false;  // the model wrote its calls in the answer text
    std::optional<Usage> usage;
};

// The `usage` member of a reply or of a stream's last chunk, when it holds the counts.
std::optional<Usage> usage_from_json(const Json& body);

Json to_json(const FunctionCall& f);
Json to_json(const ToolCall& c);
Json to_json(const ChatMessage& m);
Json to_json(const std::vector<ChatMessage>& messages);

// nullopt when the element is not a valid call (no `function`, no string `name`,
// `arguments` present but not a string).
std::optional<ToolCall> tool_call_from_json(const Json& j);

// A missing or unknown `role` is an error; other missing fields are absent.
util::Result<ChatMessage> message_from_json(const Json& j);

// How the reply is asked for: its token budget, and whether it is streamed (then the last
// chunk is asked to carry the usage counts).
struct ReplyShape {
    std::size_t max_tokens = 8192;
    bool stream = false;
};

// The chat-completions request body, written straight to text (the conversation can be large
// and is sent on every step). `tools` is left out, with `tool_choice`, when it is not a
// non-empty array.
std::string chat_request_body(const std::string& model, const std::vector<ChatMessage>& messages,
                              const Json& tools, ReplyShape shape = {});

// Appends one message as JSON, absent fields omitted (same text as dump_json(to_json(m))).
void append_message_json(std::string& out, const ChatMessage& m);

// Reads the `message` object of a chat-completions choice.
ModelReply reply_from_message(const Json& message, std::string model);

}  // namespace ruvo::llm
