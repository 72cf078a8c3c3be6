/*
 * Tests each configured model with one small request that invites a tool call, and reports the
 * outcome as a record or as JSON. check_models walks the text models and then the vision models,
 * one at a time, through check_one. That goes through ModelClient::try_model, so a failing model
 * is reported itself instead of being covered by the next in the chain, and the check leaves the
 * cooldowns alone.
 */
#include "llm/model_check.hpp"

#include <cmath>

namespace ruvo::llm {
namespace {

// Used both to offer the tool and to recognise the call; the prompt in check_messages spells the
// same name out and must be changed with it.
constexpr const char* kToolName = "get_current_time";

ModelCheck check_one(ModelClient& client, util::Clock& clock, const std::string& model,
                     const std::string& role) {
    ModelCheck check{.model = model, .role = role};
    const auto start = clock.now();
    Json tools = Json::array({check_tool()});
    ModelAttempt attempt = client.try_model(model, check_messages(), tools);
    // Covers the whole attempt, including waits after a 429 reply. Rounded to hundredths: 1.2345 s
    // becomes 1.23.
    const auto elapsed = std::chrono::duration<double>(clock.now() - start).count();
    check.seconds = std::round(elapsed * 100) / 100;
    // Independent of the answer: a service that replies with status 500 is reachable but does not
    // answer.
    check.reachable = attempt.reached;
    if (attempt.reply) {
        const ModelReply& r = *attempt.reply;
        check.answers = true;
        // Only a call to the offered tool counts; a call under another name leaves calls_tool
        // false.
        for (const auto& c : r.tool_calls) {
            if (c.function.name == kToolName) check.calls_tool = true;
        }
        if (check.calls_tool) check.tool_call = r.calls_from_text ? "text" : "native";
    } else if (attempt.error) {
        check.error = attempt.error->full();
    }
    return check;
}

}  // namespace

Json check_tool() {
    return Json{
        {"type", "function"},
        {"function",
         {{"name", kToolName},
          {"description", "Returns the current local time."},
          {"parameters",
           {{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}}}}}};
}

std::vector<ChatMessage> check_messages() {
    return {ChatMessage::system("You are a helpful assistant. Use a tool when one fits."),
            ChatMessage::user("What time is it? Call the get_current_time tool.")};
}

std::vector<ModelCheck> check_models(ModelClient& client, util::Clock& clock) {
    const ModelService service = client.service();
    std::vector<ModelCheck> out;
    for (const auto& m : service.models) out.push_back(check_one(client, clock, m, "text"));
    // Vision models get the same text request; no image is sent, so this does not show whether
    // they can see.
    for (const auto& m : service.vision_models)
        out.push_back(check_one(client, clock, m, "vision"));
    return out;
}

// Empty tool_call and error strings are written as null, so the keys are present in each record.
Json to_json(const ModelCheck& check) {
    Json j = Json::object();
    j["model"] = check.model;
    j["role"] = check.role;
    j["reachable"] = check.reachable;
    j["answers"] = check.answers;
    j["callsTool"] = check.calls_tool;
    j["toolCall"] = check.tool_call.empty() ? Json(nullptr) : Json(check.tool_call);
    j["seconds"] = check.seconds;
    j["error"] = check.error.empty() ? Json(nullptr) : Json(check.error);
    return j;
}

}  // namespace ruvo::llm
