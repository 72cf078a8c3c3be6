/*
 * Converts chat messages, tool calls and token counts between C++ values and the JSON of the chat
 * completions format. Writing has two paths: to_json builds a Json tree, while chat_request_body
 * writes text directly through append_message_json. A member added to a message has to go into
 * both, and into message_from_json if it is to be read back. On the reading side,
 * message_from_json and reply_from_message share tool_call_from_json, so they agree on which calls
 * are usable.
 */
#include "llm/chat_message.hpp"

#include "util/enum_words.hpp"

namespace ruvo::llm {

namespace {

constexpr util::EnumWord<Role> kRoleWords[] = {{Role::System, "system"},
                                               {Role::User, "user"},
                                               {Role::Assistant, "assistant"},
                                               {Role::Tool, "tool"}};

}  // namespace

std::string_view to_string(Role role) {
    // The last argument is the fallback for a value outside the table, so the result is a role
    // word even then.
    return util::word_of(kRoleWords, role, "user");
}

std::optional<Role> parse_role(std::string_view text) {
    return util::value_of(kRoleWords, text);
}

ChatMessage ChatMessage::system(std::string text) {
    return ChatMessage{.role = Role::System, .content = std::move(text)};
}

ChatMessage ChatMessage::user(std::string text) {
    return ChatMessage{.role = Role::User, .content = std::move(text)};
}

ChatMessage ChatMessage::assistant(std::string text) {
    return ChatMessage{.role = Role::Assistant, .content = std::move(text)};
}

ChatMessage ChatMessage::assistant(std::optional<std::string> text, std::vector<ToolCall> calls) {
    ChatMessage m{.role = Role::Assistant, .content = std::move(text)};
    // An empty list leaves tool_calls unset, so the message is written without that member instead
    // of with an empty array.
    if (!calls.empty()) m.tool_calls = std::move(calls);
    return m;
}

// The call id has to be the id of the ToolCall being answered, as the model matches results to its
// calls by it.
ChatMessage ChatMessage::tool(std::string text, std::string call_id, std::string tool_name) {
    return ChatMessage{.role = Role::Tool,
                       .content = std::move(text),
                       .tool_call_id = std::move(call_id),
                       .name = std::move(tool_name)};
}

Json to_json(const FunctionCall& f) {
    Json j = Json::object();
    j["name"] = f.name;
    // Arguments are JSON text inside a string, not a nested object, so they are escaped once more
    // when written: {"a":1} goes out as "{\"a\":1}".
    j["arguments"] = f.arguments;
    return j;
}

Json to_json(const ToolCall& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["type"] = c.type;
    j["function"] = to_json(c.function);
    return j;
}

Json to_json(const ChatMessage& m) {
    Json j = Json::object();
    j["role"] = to_string(m.role);
    // Unset and empty differ: an unset content has no member, an empty one is written as "".
    if (m.content) j["content"] = *m.content;
    if (m.tool_calls) {
        Json calls = Json::array();
        for (const auto& c : *m.tool_calls) calls.push_back(to_json(c));
        j["tool_calls"] = std::move(calls);
    }
    if (m.tool_call_id) j["tool_call_id"] = *m.tool_call_id;
    if (m.name) j["name"] = *m.name;
    return j;
}

Json to_json(const std::vector<ChatMessage>& messages) {
    Json arr = Json::array();
    for (const auto& m : messages) arr.push_back(to_json(m));
    return arr;
}

// Only a function object with a string name is required. Missing or null arguments, id and type
// keep the defaults of ToolCall, but one of the wrong kind rejects the whole call: an id of 7
// gives nullopt, an id of null does not.
std::optional<ToolCall> tool_call_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto fn = j.find("function");
    if (fn == j.end() || !fn->is_object()) return std::nullopt;
    auto name = fn->find("name");
    if (name == fn->end() || !name->is_string()) return std::nullopt;

    ToolCall call;
    call.function.name = name->get<std::string>();
    if (auto args = fn->find("arguments"); args != fn->end() && !args->is_null()) {
        if (!args->is_string()) return std::nullopt;
        call.function.arguments = args->get<std::string>();
    }
    if (auto id = j.find("id"); id != j.end() && !id->is_null()) {
        if (!id->is_string()) return std::nullopt;
        call.id = id->get<std::string>();
    }
    if (auto type = j.find("type"); type != j.end() && !type->is_null()) {
        if (!type->is_string()) return std::nullopt;
        call.type = type->get<std::string>();
    }
    return call;
}

// Only a non-object, a missing role or an unknown role is an error.
util::Result<ChatMessage> message_from_json(const Json& j) {
    if (!j.is_object()) return util::Error("message is not an object");
    auto role_text = util::json_string(j, "role");
    if (!role_text) return util::Error("message has no role");
    auto role = parse_role(*role_text);
    if (!role) return util::Error("message has an unknown role: " + *role_text);
    ChatMessage m;
    m.role = *role;
    m.content = util::json_string(j, "content");
    if (auto it = j.find("tool_calls"); it != j.end() && it->is_array()) {
        std::vector<ToolCall> calls;
        for (const auto& el : *it) {
            // Malformed calls are left out one by one: of three calls, one without a name, two
            // remain.
            if (auto c = tool_call_from_json(el)) calls.push_back(std::move(*c));
        }
        m.tool_calls = std::move(calls);
    }
    m.tool_call_id = util::json_string(j, "tool_call_id");
    m.name = util::json_string(j, "name");
    return m;
}

std::optional<Usage> usage_from_json(const Json& body) {
    const Json* u = body.is_object() ? util::json_member(body, "usage") : nullptr;
    if (u == nullptr || !u->is_object()) return std::nullopt;
    auto count = [&](const char* key) -> std::optional<std::size_t> {
        const Json* v = util::json_member(*u, key);
        // The sign is tested before the cast, since -1 would turn into a huge size_t. A fraction
        // such as 12.0 is not an integer here and counts as missing.
        if (v == nullptr || !v->is_number_integer() || v->get<long long>() < 0) return std::nullopt;
        return static_cast<std::size_t>(v->get<long long>());
    };
    auto prompt = count("prompt_tokens");
    // The prompt count is the one that must be there. {"prompt_tokens":120} gives 120 and 0, while
    // a completion count alone gives nothing.
    if (!prompt) return std::nullopt;
    return Usage{.prompt_tokens = *prompt,
                 .completion_tokens = count("completion_tokens").value_or(0)};
}

// Has no way to fail, unlike message_from_json: a message that is not an object gives a reply
// holding just the model name, and the role is not looked at.
ModelReply reply_from_message(const Json& message, std::string model) {
    ModelReply reply;
    reply.model = std::move(model);
    if (!message.is_object()) return reply;
    reply.content = util::json_string(message, "content");
    if (auto it = message.find("tool_calls"); it != message.end() && it->is_array()) {
        for (const auto& el : *it) {
            if (auto c = tool_call_from_json(el)) reply.tool_calls.push_back(std::move(*c));
        }
    }
    return reply;
}

// Appends to the caller's buffer, so a long conversation is not first copied into a Json tree.
// Text goes through append_json_string, as a raw quote or line break would end the string early or
// make the body invalid. The braces and commas are written by hand and must stay balanced.
void append_message_json(std::string& out, const ChatMessage& m) {
    out += "{\"role\":";
    util::append_json_string(out, to_string(m.role));
    if (m.content) {
        out += ",\"content\":";
        util::append_json_string(out, *m.content);
    }
    if (m.tool_calls) {
        out += ",\"tool_calls\":[";
        bool first = true;
        for (const auto& c : *m.tool_calls) {
            if (!first) out += ',';
            first = false;
            out += "{\"id\":";
            util::append_json_string(out, c.id);
            out += ",\"type\":";
            util::append_json_string(out, c.type);
            out += ",\"function\":{\"name\":";
            util::append_json_string(out, c.function.name);
            out += ",\"arguments\":";
            util::append_json_string(out, c.function.arguments);
            out += "}}";
        }
        out += ']';
    }
    if (m.tool_call_id) {
        out += ",\"tool_call_id\":";
        util::append_json_string(out, *m.tool_call_id);
    }
    if (m.name) {
        out += ",\"name\":";
        util::append_json_string(out, *m.name);
    }
    out += '}';
}

std::string chat_request_body(const std::string& model, const std::vector<ChatMessage>& messages,
                              const Json& tools, ReplyShape shape) {
    std::size_t size = 256;
    // An estimate to save reallocations, not a limit. Messages of 100 and 300 bytes give 256 + 164
    // + 364 = 784, and 32 KiB is added below for the rest, such as the tools. Tool calls and
    // escapes aren't counted; the string grows if they need more.
    for (const auto& m : messages) size += 64 + (m.content ? m.content->size() : 0);
    std::string out;
    out.reserve(size + 32 * 1024);
    out += "{\"model\":";
    util::append_json_string(out, model);
    out += ",\"messages\":[";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) out += ',';
        append_message_json(out, messages[i]);
    }
    out += "],\"temperature\":0.6,\"top_p\":0.95,\"max_tokens\":";
    out += std::to_string(shape.max_tokens);
    // A streamed reply carries token counts only when include_usage asks for them; a plain reply
    // has them anyway.
    out += shape.stream ? ",\"stream\":true,\"stream_options\":{\"include_usage\":true}"
                        : ",\"stream\":false";
    // Both members are left out when there are no tools, because tool_choice is only valid next to
    // a tool list.
    if (tools.is_array() && !tools.empty()) {
        out += ",\"tools\":";
        out += util::dump_json(tools);
        out += ",\"tool_choice\":\"auto\"";
    }
    out += '}';
    return out;
}

}  // namespace ruvo::llm
