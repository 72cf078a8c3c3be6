#pragma once
// "Test model": one tiny real request with one tool to each configured text and vision
// model, telling per model whether the service is reachable, the model answers and it calls
// the tool (natively or written as text), and how long it took.

#include <string>
#include <vector>

#include "llm/model_client.hpp"
#include "util/clock.hpp"

namespace ruvo::llm {

struct ModelCheck {
    std::string model;
    std::string role;  // "text" or "vision"
    bool reachable = false;
    bool answers = false;
    bool calls_tool = false;
    std::string tool_call;  // "native", "text" or "" (no call)
    double seconds = 0;
    std::string error;  // the failure, when it did not answer
};

// The tool offered in the check and the request around it.
Json check_tool();
std::vector<ChatMessage> check_messages();

// Every model of both chains in configured order (a model in both is checked for each).
std::vector<ModelCheck> check_models(ModelClient& client, util::Clock& clock);

Json to_json(const ModelCheck& check);

}  // namespace ruvo::llm
