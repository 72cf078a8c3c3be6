#pragma once
// What a model service would not take, learnt from its refusals: request fields it rejects
// and list-shaped message content. Each refusal is answered once by leaving the field out
// (or sending the text as a plain string), and the lesson is kept for later requests.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/json_io.hpp"

namespace ruvo::llm {

using util::Json;

struct RequestAdaptation {
    std::set<std::string> dropped_fields;  // top-level request members left out
    bool plain_content = false;            // text-only messages carry their text as a string

    bool empty() const { return dropped_fields.empty() && !plain_content; }
    bool operator==(const RequestAdaptation&) const = default;
};

// One change that answers a refusal.
struct RequestFix {
    std::optional<std::string> drop_field;
    bool plain_content = false;
};

// Members a service may refuse; `model` and `messages` are never left out.
bool is_optional_request_field(std::string_view name);

// The fix for a 400 or 422 reply whose body names a member of `request` that may be left
// out, or complains about the content shape while `request` has list content in a text-only
// message. nullopt when the reply names nothing that can be changed (then the refusal stands).
std::optional<RequestFix> fix_for_refusal(int status, std::string_view reply_body,
                                          const Json& request);

// `request` with the adaptation applied. Messages holding an image part keep their parts.
Json adapt_request(Json request, const RequestAdaptation& adaptation);

// Adds `fix` to `adaptation`; false when it was there already (nothing new to try).
bool learn(RequestAdaptation& adaptation, const RequestFix& fix);

// "tool_choice" / "plain-text message content", for the log.
std::string describe(const RequestFix& fix);

}  // namespace ruvo::llm
