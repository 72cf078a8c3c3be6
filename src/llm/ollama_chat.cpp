/*
 * Rewrites a chat-completions request as Ollama's native one, reads the native reply back into a
 * ModelReply, and decides how large a window to ask for. The request builder and the window
 * decision keep no state; the number the decision yields is of the kind the builder takes as
 * num_ctx. The reply reader is stateful: feed cuts arriving bytes into lines, take_line adds what
 * each line says to the members, and finish judges the sum. A failure met on the way is only
 * stored, and finish reports it, so finish has to follow the last feed.
 */
#include "llm/ollama_chat.hpp"

#include <algorithm>
#include <map>

#include "llm/text_tool_calls.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

namespace ruvo::llm {
namespace {

// Assumed per token of window when the server does not describe the model: more than the
// cache of the common 7–8B models at 16-bit precision (128 KiB), so a guess errs on asking less.
constexpr std::uint64_t kCautiousKvBytesPerToken = 512 * 1024;
// The starting value of the doubling loop in ollama_window_wish. It must stay above zero, since
// doubling zero would never reach the need.
constexpr std::size_t kSmallestWish = 8192;

// The Base64 payload of a "data:<mime>;base64,<data>" address, or nullopt.
std::optional<std::string> data_url_payload(const std::string& url) {
    if (!url.starts_with("data:")) return std::nullopt;
    const auto marker = url.find(";base64,");
    if (marker == std::string::npos) return std::nullopt;
    // The marker is 8 characters long. In "data:image/png;base64,AAAA" it is found at 14, so the
    // payload starts at 22 and is "AAAA".
    return url.substr(marker + 8);
}

// Message content in Ollama's form: one text, and images beside it.
void put_content(const Json& content, Json& out) {
    if (content.is_string()) {
        out["content"] = content;
        return;
    }
    std::string text;
    Json images = Json::array();
    // Content that is neither a string nor a list, such as null beside tool calls, falls through
    // to an empty text, so "content" is written as a string in every case.
    if (content.is_array()) {
        for (const auto& part : content) {
            const std::string type = util::json_string(part, "type", "");
            if (type == "text") {
                // The separator goes in only once there is text, so an empty first part leaves no
                // blank line: "a" and "b" give two lines, "" and "b" give just "b".
                if (!text.empty()) text += "\n";
                text += util::json_string(part, "text", "");
            } else if (type == "image_url") {
                const Json* image = util::json_member(part, "image_url");
                const std::string url =
                    image && image->is_object() ? util::json_string(*image, "url", "") : "";
                // Only an image carried inside the address yields a payload; an image given by any
                // other address is left out, and the text still goes.
                if (auto payload = data_url_payload(url)) images.push_back(*payload);
            }
        }
    }
    out["content"] = text;
    if (!images.empty()) out["images"] = std::move(images);
}

// Tool calls carry their arguments as an object natively; the conversation keeps them as the
// text the model wrote.
Json native_calls(const Json& calls) {
    Json out = Json::array();
    for (const auto& call : calls) {
        const Json* fn = util::json_member(call, "function");
        if (fn == nullptr || !fn->is_object()) continue;
        // The fallback when the text does not parse or parses to something other than an object: a
        // stored "[1]" is sent as {}.
        Json args = Json::object();
        if (const Json* a = util::json_member(*fn, "arguments")) {
            if (a->is_string()) {
                Json parsed = util::parse_json(a->get<std::string>());
                if (parsed.is_object()) args = std::move(parsed);
            } else if (a->is_object()) {
                args = *a;
            }
        }
        // The call's id is not copied. In this form a result refers to its call by tool name,
        // which ollama_chat_body writes as tool_name.
        out.push_back(
            {{"function",
              {{"name", util::json_string(*fn, "name", "")}, {"arguments", std::move(args)}}}});
    }
    return out;
}

}  // namespace

// Builds a new body instead of editing the old one, so only the model, messages, tools, max_tokens
// and temperature carry over; any other member of the completions body is dropped here.
Json ollama_chat_body(const Json& completions_body, std::size_t num_ctx) {
    Json body = Json::object();
    body["model"] = util::json_string(completions_body, "model", "");
    // The tool each call id belongs to, for results that do not name theirs.
    std::map<std::string, std::string> call_tools;
    Json messages = Json::array();
    if (const Json* in = util::json_member(completions_body, "messages"); in && in->is_array()) {
        for (const auto& m : *in) {
            if (!m.is_object()) continue;
            const std::string role = util::json_string(m, "role", "user");
            Json out = {{"role", role}};
            put_content(m.value("content", Json("")), out);
            if (const Json* calls = util::json_member(m, "tool_calls");
                calls && calls->is_array()) {
                // Messages are walked in order, so a call is noted before the result that answers
                // it. A call with id "call_1" to "read" lets a later tool message with
                // tool_call_id "call_1" be sent with tool_name "read".
                for (const auto& c : *calls) {
                    const Json* fn = util::json_member(c, "function");
                    if (fn && fn->is_object())
                        call_tools[util::json_string(c, "id", "")] =
                            util::json_string(*fn, "name", "");
                }
                out["tool_calls"] = native_calls(*calls);
            }
            if (role == "tool") {
                std::string name = util::json_string(m, "name", "");
                // An id that no earlier call used gives an empty name, and tool_name is then left
                // out.
                if (name.empty()) name = call_tools[util::json_string(m, "tool_call_id", "")];
                if (!name.empty()) out["tool_name"] = name;
            }
            messages.push_back(std::move(out));
        }
    }
    body["messages"] = std::move(messages);
    if (const Json* tools = util::json_member(completions_body, "tools");
        tools && tools->is_array() && !tools->empty())
        body["tools"] = *tools;
    // Set whatever the completions body asked for, because the reader expects one object per line.
    body["stream"] = true;
    Json options = {{"num_ctx", num_ctx}};
    if (const Json* max = util::json_member(completions_body, "max_tokens");
        max && max->is_number_integer())
        options["num_predict"] = *max;
    if (const Json* t = util::json_member(completions_body, "temperature"); t && t->is_number())
        options["temperature"] = *t;
    body["options"] = std::move(options);
    return body;
}

// Takes the bytes in any cut. After '{"a":1}', a newline and '{"b"', the first line is read and
// '{"b"' waits in pending_ for the next call.
void OllamaReplyReader::feed(std::string_view bytes) {
    pending_.append(bytes);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
        take_line(std::string_view(pending_).substr(start, nl - start));
    // Erased only after the loop, since the views given to take_line point into pending_.
    pending_.erase(0, start);
}

void OllamaReplyReader::take_line(std::string_view line) {
    line = util::trim(line);
    if (line.empty()) return;
    const Json chunk = util::parse_json(line);
    if (!chunk.is_object()) {
        error_ =
            "Ollama sent a line that is not JSON: " + util::truncate_text(std::string(line), 200);
        return;
    }
    // Set for an error object too. It lets finish tell a reply with nothing in it from one that
    // was cut short.
    any_line_ = true;
    if (const Json* err = util::json_member(chunk, "error")) {
        error_ = err->is_string() ? err->get<std::string>() : util::dump_json(*err);
        return;
    }
    // The first name that is not empty is kept for the whole reply.
    if (served_model_.empty()) served_model_ = util::json_string(chunk, "model", "");
    if (const Json* msg = util::json_member(chunk, "message"); msg && msg->is_object()) {
        const std::string piece = util::json_string(*msg, "content", "");
        if (!piece.empty()) {
            content_ += piece;
            // The text is gathered with or without a sink; the sink only gets a live copy of each
            // piece.
            if (on_text_) {
                showed_text_ = true;
                on_text_(piece);
            }
        }
        if (const Json* calls = util::json_member(*msg, "tool_calls"); calls && calls->is_array()) {
            for (const auto& c : *calls) {
                const Json* fn = util::json_member(c, "function");
                if (fn == nullptr || !fn->is_object()) continue;
                const std::string name = util::json_string(*fn, "name", "");
                if (name.empty()) continue;
                const Json* args = util::json_member(*fn, "arguments");
                ToolCall call;
                call.id = util::json_string(c, "id", "");
                // Later results are matched to calls by id in ollama_chat_body, so a call that
                // came without one is given one here.
                if (call.id.empty()) call.id = new_tool_call_id();
                call.function.name = name;
                // Arguments are kept as text, the reverse of native_calls: none at all becomes
                // "{}", an object is written out, and a string is taken unchanged.
                call.function.arguments = args == nullptr     ? "{}"
                                          : args->is_string() ? args->get<std::string>()
                                                              : util::dump_json(*args);
                calls_.push_back(std::move(call));
            }
        }
    }
    if (chunk.value("done", false)) {
        done_ = true;
        const Json* prompt = util::json_member(chunk, "prompt_eval_count");
        const Json* reply = util::json_member(chunk, "eval_count");
        // Without a prompt count no usage is reported at all; with one, a missing reply count is
        // taken as 0.
        if (prompt && prompt->is_number_unsigned())
            usage_ =
                Usage{.prompt_tokens = prompt->get<std::size_t>(),
                      .completion_tokens =
                          reply && reply->is_number_unsigned() ? reply->get<std::size_t>() : 0};
    }
}

util::Result<ModelReply> OllamaReplyReader::finish(const std::string& model) {
    // The last object may come without a newline and would otherwise never be read.
    if (!pending_.empty()) {
        const std::string rest = std::move(pending_);
        pending_.clear();
        take_line(rest);
    }
    // The stored error is checked first. An error line does not set done_, so the checks below
    // would replace the server's own message with a vaguer one.
    if (error_) return util::Error("Ollama " + model + " failed: " + *error_);
    if (!any_line_) return util::Error("Ollama " + model + " sent an empty reply");
    if (!done_) return util::Error("Ollama " + model + "'s reply ended before it was complete");
    ModelReply reply;
    reply.model = served_model_.empty() ? model : served_model_;
    if (!content_.empty()) reply.content = content_;
    reply.tool_calls = calls_;
    reply.usage = usage_;
    return reply;
}

WindowWish ollama_window_wish(std::size_t needed, const ContextWindow& current, WindowRoom room) {
    if (needed <= current.tokens) return {.reason = "the window already holds the request"};
    std::size_t wish = kSmallestWish;
    while (wish < needed) wish *= 2;
    // The cap can leave the wish below the need: with 20,000 needed, 4,096 running and 16,384
    // trained, 16,384 is still asked for.
    if (current.trained_tokens > 0) wish = std::min(wish, current.trained_tokens);
    // Only the cap can bring the wish down to this point, so trained_tokens is not zero in the
    // message. The return also keeps the subtraction below from wrapping.
    if (wish <= current.tokens)
        return {.reason = "the model was trained for " + std::to_string(current.trained_tokens) +
                          " tokens, no more than it runs with"};
    if (!room.available_bytes)
        return {.reason = "this computer does not say how much memory it has free"};
    const std::uint64_t per_token =
        current.kv_bytes_per_token > 0 ? current.kv_bytes_per_token : kCautiousKvBytesPerToken;
    // Only the added tokens are counted. Going from 4,096 to 32,768 adds 28,672 tokens, at the
    // cautious 512 KiB each 14,336 MiB, so at least 28,672 MiB must be free.
    const std::uint64_t extra = per_token * (wish - current.tokens);
    if (extra > *room.available_bytes / 2)
        return {.reason = "a " + std::to_string(wish) + "-token window needs about " +
                          std::to_string(extra >> 20) + " MiB more, and " +
                          std::to_string(*room.available_bytes >> 20) + " MiB are free"};
    return {.tokens = wish};
}

}  // namespace ruvo::llm
