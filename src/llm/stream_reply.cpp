/*
 * Puts a streamed chat-completions reply together piece by piece, or leaves a body that was not
 * streamed to parse_completion. Control runs from feed, which settles the mode and cuts lines, to
 * take_line, which gathers an event's data, to take_chunk, which merges one JSON chunk into the
 * text, calls and usage. The callers share the members and report nothing on the way; finish
 * closes the last event and turns the state into a reply or an error. It has to come after the
 * last feed, with the complete body at hand for the unstreamed case.
 */
#include "llm/stream_reply.hpp"

#include <algorithm>

#include "llm/model_client.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

namespace ruvo::llm {
namespace {

// Lines may end in CR LF. Without this a blank line would hold a lone CR and would not end its
// event.
std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

void StreamAssembler::feed(std::string_view bytes) {
    if (mode_ == Mode::Whole) return;
    pending_.append(bytes);
    if (mode_ == Mode::Unknown) {
        // An event stream opens with a field name or a comment; anything else is a whole body.
        std::string_view head = pending_;
        // With nothing but white space the search gives npos, which min cuts to the size, so head
        // becomes empty and the decision waits for more bytes.
        head.remove_prefix(std::min(head.size(), head.find_first_not_of(" \t\r\n")));
        if (head.empty()) return;
        bool may_be_field = false;
        for (std::string_view field : {"data:", "event:", "id:", "retry:", ":"}) {
            if (head.starts_with(field)) {
                mode_ = Mode::Events;
                break;
            }
            // The opposite test: "da" is a beginning of "data:", so more bytes are needed, while
            // "{" begins none of the names and settles on Whole.
            if (field.starts_with(head)) may_be_field = true;
        }
        if (mode_ == Mode::Unknown) {
            if (may_be_field) return;  // too short to tell yet
            mode_ = Mode::Whole;
            // The bytes need not be kept, because finish is given the whole body by its caller.
            pending_.clear();
            return;
        }
    }
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
        take_line(without_cr(std::string_view(pending_).substr(start, nl - start)));
    pending_.erase(0, start);
}

void StreamAssembler::take_line(std::string_view line) {
    if (line.empty()) {
        // The end of an event: whatever data it held is complete now.
        if (!data_.empty()) {
            const Json chunk = util::parse_json(data_);
            data_.clear();
            // Data that is still no JSON value when its event ends is dropped, and the stream goes
            // on.
            if (!chunk.is_discarded()) take_chunk(chunk);
        }
        return;
    }
    if (!line.starts_with("data:")) return;  // comments (":"), event names, ids, retry hints
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    // The end mark counts only between events; with data pending the same text is part of that
    // data.
    if (data_.empty() && util::trim(line) == "[DONE]") {
        done_ = true;
        return;
    }
    // Several data lines of one event form one text joined by newlines, as server-sent events
    // define it.
    if (!data_.empty()) data_ += '\n';
    data_.append(line);
    // Most servers end each event with a blank line, some only with the next "data:" line:
    // a chunk is taken as soon as its data is a whole JSON value.
    const Json chunk = util::parse_json(data_);
    if (chunk.is_discarded()) return;
    data_.clear();
    take_chunk(chunk);
}

void StreamAssembler::take_chunk(const Json& chunk) {
    if (!chunk.is_object()) return;
    if (const Json* err = util::json_member(chunk, "error")) {
        error_ = err->is_object()   ? util::json_string(*err, "message", util::dump_json(*err))
                 : err->is_string() ? err->get<std::string>()
                                    : util::dump_json(*err);
        return;
    }
    // Read before the choices are looked at, because a usage chunk can come with an empty choices
    // list and would be lost after the return below.
    if (auto u = usage_from_json(chunk)) usage_ = u;
    const Json* choices = util::json_member(chunk, "choices");
    if (choices == nullptr || !choices->is_array() || choices->empty()) return;
    const Json& choice = (*choices)[0];
    if (!choice.is_object()) return;
    any_chunk_ = true;
    // A finish reason completes the reply just as "[DONE]" does, so a server that sends only one
    // of them is accepted. A null reason leaves done_ alone.
    if (const Json* reason = util::json_member(choice, "finish_reason");
        reason != nullptr && reason->is_string())
        done_ = true;
    const Json* delta = util::json_member(choice, "delta");
    if (delta == nullptr || !delta->is_object()) return;

    if (auto piece = util::json_string(*delta, "content")) {
        // Set even for an empty piece, so that finish can tell an empty text from no text.
        has_content_ = true;
        content_ += *piece;
        if (!piece->empty() && on_text_) {
            showed_text_ = true;
            on_text_(*piece);
        }
    }
    const Json* calls = util::json_member(*delta, "tool_calls");
    if (calls == nullptr || !calls->is_array()) return;
    for (const Json& part : *calls) {
        if (!part.is_object()) continue;
        const auto id = util::json_string(part, "id");
        std::size_t index = 0;
        if (const Json* i = util::json_member(part, "index");
            i != nullptr && i->is_number_unsigned()) {
            index = i->get<std::size_t>();
        } else if (calls_.empty()) {
            index = 0;
        } else {
            // No index: a new id opens the next call, anything else continues the last one.
            index = calls_.rbegin()->first;
            // If the last call is number 0 with id "a", a part with id "b" goes to number 1, while
            // one with id "a" or none adds to number 0.
            if (id && !id->empty() && *id != calls_.rbegin()->second.id) ++index;
        }
        // Creates the call on its first part. The id, type and name below are replaced only by
        // values that are not empty, so later parts that leave them blank do not wipe them.
        ToolCall& call = calls_[index];
        if (id && !id->empty()) call.id = *id;
        if (auto type = util::json_string(part, "type"); type && !type->empty()) call.type = *type;
        const Json* fn = util::json_member(part, "function");
        if (fn == nullptr || !fn->is_object()) continue;
        if (auto name = util::json_string(*fn, "name"); name && !name->empty())
            call.function.name = *name;
        if (const Json* args = util::json_member(*fn, "arguments")) {
            if (args->is_string()) {
                // Parts are joined as they come: '{"pa' and then 'th":1}' make one object, which
                // need not be valid JSON before the last part.
                call.function.arguments += args->get<std::string>();
            } else if (args->is_object()) {
                // A server that sends the arguments as an object sends them whole.
                call.function.arguments = util::dump_json(*args);
            }
        }
    }
}

util::Result<ModelReply> StreamAssembler::finish(std::string_view whole_body,
                                                 const std::string& model) {
    // This includes Unknown, where the body was empty or ended before it could be told apart.
    if (mode_ != Mode::Events) {
        auto reply = parse_completion(whole_body, model);
        if (reply) reply->usage = usage_from_json(util::parse_json(whole_body));
        return reply;
    }
    if (!pending_.empty()) {
        take_line(without_cr(pending_));
        pending_.clear();
    }
    // A blank line ends an event that the server left open. It must follow the unfinished line
    // above, which may hold that event's data.
    take_line("");
    if (error_)
        return util::Error("the model's reply stream failed: " + util::truncate_text(*error_, 500));
    if (!any_chunk_)
        return util::Error("no choices in response: " +
                           util::truncate_text(std::string(whole_body), 300));
    if (!done_) return util::Error("the model's reply stream ended before the reply did");
    ModelReply reply;
    reply.model = model;
    if (has_content_) reply.content = content_;
    // The map yields the calls in index order, whatever order their parts came in. They are moved
    // out, so a second finish would not give them again.
    for (auto& [index, call] : calls_) {
        if (call.function.name.empty()) continue;  // never named: not a call
        reply.tool_calls.push_back(std::move(call));
    }
    reply.usage = usage_;
    return reply;
}

}  // namespace ruvo::llm
