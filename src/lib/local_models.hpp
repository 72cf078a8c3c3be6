#pragma once
// A model server on this machine, found without setup: asked for when neither a key nor a
// base URL is set (at start and when the settings view opens), then used for both chains.

#include <optional>
#include <stop_token>

#include "lib/app_state.hpp"
#include "llm/local_servers.hpp"

namespace ruvo::lib {

// No key and no base URL configured: the local servers are worth asking.
bool wants_local_models(const AppState& state);

// Asks the configured local servers; the first with models becomes the service of the model
// client. The choice is logged and, when it changes the service, told in the chat.
std::optional<llm::FoundModels> find_local_models(AppState& state, std::stop_token stop = {});

// {"baseUrl", "local", "server" (name or null), "models", "visionModels", "hasKey",
//  "contextWindows": [{"model", "tokens", "source"}] in the order of "models"}.
util::Json model_service_json(const AppState& state);

// The "ruvo_find_local_models" reply: probes when wanted, then the service in use:
// {"probed", "found", "service"}.
util::Json refresh_local_models(AppState& state);

}  // namespace ruvo::lib
