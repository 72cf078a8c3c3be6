/*
 * Works out from the text of a refusal what a service would not take, and strips that from
 * requests. fix_for_refusal picks one change per refusal, learn merges it into a
 * RequestAdaptation, and adapt_request applies the changes gathered so far. The request given to
 * fix_for_refusal should be the one that was sent, after adaptation: fields already gone are then
 * passed over and the next round can name something new. No state is kept here, so guarding a
 * shared RequestAdaptation is up to the caller.
 */
#include "llm/request_adaptation.hpp"

#include <array>

#include "util/text.hpp"

namespace ruvo::llm {
namespace {

// Most specific first: "tool_choice" names tools too, and the choice is the smaller loss.
constexpr std::array<std::string_view, 10> kOptionalFields = {
    "tool_choice", "parallel_tool_calls", "tools",           "top_p", "max_tokens", "temperature",
    "stream",      "stream_options",      "response_format", "seed"};

// The underscore counts as part of a word, so "stream" is not found inside "stream_options".
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// `word` appears in `text` with no word character right before or after it.
bool mentions(std::string_view text, std::string_view word) {
    // A hit inside a longer word does not end the search: for "stream" in "stream_options and
    // stream" the hit at 0 is rejected and the one at 19 accepted.
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + 1)) {
        const bool before = at > 0 && is_word_char(text[at - 1]);
        const std::size_t end = at + word.size();
        const bool after = end < text.size() && is_word_char(text[end]);
        if (!before && !after) return true;
    }
    return false;
}

// An object part with no type, or with a type other than text, counts as an image, so its list
// keeps its shape.
bool has_image_part(const Json& content) {
    if (!content.is_array()) return false;
    for (const auto& part : content) {
        if (part.is_object() && part.value("type", "") != "text") return true;
    }
    return false;
}

bool has_text_only_list(const Json& request) {
    auto it = request.find("messages");
    if (it == request.end() || !it->is_array()) return false;
    for (const auto& m : *it) {
        auto c = m.find("content");
        if (c != m.end() && c->is_array() && !has_image_part(*c)) return true;
    }
    return false;
}

// The reply says the content was a list where a string was expected.
bool complains_about_content_shape(std::string_view lower) {
    if (lower.find("unmarshal array") != std::string_view::npos) return true;
    if (!mentions(lower, "content")) return false;
    for (std::string_view hint : {"array", "list", "string", "str"}) {
        if (mentions(lower, hint)) return true;
    }
    return false;
}

std::string joined_text(const Json& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (auto t = util::json_string(part, "text")) {
            if (!out.empty()) out += "\n";
            out += *t;
        }
    }
    return out;
}

}  // namespace

bool is_optional_request_field(std::string_view name) {
    for (auto f : kOptionalFields) {
        if (f == name) return true;
    }
    return false;
}

std::optional<RequestFix> fix_for_refusal(int status, std::string_view reply_body,
                                          const Json& request) {
    if (status != 400 && status != 422) return std::nullopt;
    // The field names and hints are lower-case, so the reply has to be as well.
    const std::string lower = util::ascii_lower(reply_body);
    for (auto field : kOptionalFields) {
        if (request.contains(field) && mentions(lower, field))
            return RequestFix{.drop_field = std::string(field)};
    }
    if (has_text_only_list(request) && complains_about_content_shape(lower))
        return RequestFix{.plain_content = true};
    return std::nullopt;
}

Json adapt_request(Json request, const RequestAdaptation& adaptation) {
    // Erasing an absent key does nothing, but the request must be a JSON object: erasing by key
    // throws on other types.
    for (const auto& f : adaptation.dropped_fields) request.erase(f);
    // Without tools there is nothing to choose among.
    if (!request.contains("tools")) request.erase("tool_choice");
    if (adaptation.plain_content) {
        auto it = request.find("messages");
        if (it != request.end() && it->is_array()) {
            for (auto& m : *it) {
                auto c = m.find("content");
                if (c != m.end() && c->is_array() && !has_image_part(*c)) *c = joined_text(*c);
            }
        }
    }
    return request;
}

bool learn(RequestAdaptation& adaptation, const RequestFix& fix) {
    // A fix that carries a field is judged by the field alone; plain_content is then not looked
    // at.
    if (fix.drop_field) return adaptation.dropped_fields.insert(*fix.drop_field).second;
    if (fix.plain_content && !adaptation.plain_content) {
        adaptation.plain_content = true;
        return true;
    }
    return false;
}

std::string describe(const RequestFix& fix) {
    if (fix.drop_field) return *fix.drop_field;
    return "plain-text message content";
}

}  // namespace ruvo::llm
