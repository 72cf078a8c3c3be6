/*
 * Probes the configured local model servers, installs the one found as the model client's service,
 * and describes the current service as JSON. refresh_local_models consults wants_local_models,
 * lets find_local_models switch the service, and calls model_service_json last, so the reply shows
 * the outcome of the probe. The functions share the AppState: its settings are read, while the
 * model client, the chat history and the events are acted on.
 */
#include "lib/local_models.hpp"

#include "util/app_events.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace ruvo::lib {
namespace {

constexpr const char* kTarget = "ruvo_lib";

std::string addresses(const std::vector<llm::LocalServer>& servers) {
    std::string out;
    for (const auto& s : servers) {
        if (!out.empty()) out += ", ";
        out += s.name + " " + s.base_url();
    }
    return out;
}

}  // namespace

bool wants_local_models(const AppState& state) {
    return !state.settings.base_url_given && !state.status->has_key.load() &&
           !state.settings.local_servers.empty();
}

std::optional<llm::FoundModels> find_local_models(AppState& state, std::stop_token stop) {
    auto found = llm::probe_local_servers(state.settings.local_servers, {}, stop);
    if (!found) {
        util::log_info(kTarget, "no local model server answered",
                       {{"asked", addresses(state.settings.local_servers)}});
        return std::nullopt;
    }
    // Taken before set_service replaces it, so that old and new can be compared. Finding the same
    // server again with equal chains leaves `changed` false, and the chat is not told a second
    // time.
    const llm::ModelService before = state.model_client->service();
    const bool changed = before.base_url != found->server.base_url() ||
                         before.models != found->text_chain ||
                         before.vision_models != found->vision_chain;
    state.model_client->set_service(llm::ModelService{.base_url = found->server.base_url(),
                                                      .models = found->text_chain,
                                                      .vision_models = found->vision_chain,
                                                      .needs_key = false});
    util::log_info(kTarget, "using the local model server",
                   {{"server", found->server.name},
                    {"base_url", found->server.base_url()},
                    {"models", util::join(found->text_chain, ",")},
                    {"vision_models", util::join(found->vision_chain, ",")}});
    if (changed) {
        const std::string text = llm::found_models_message(*found);
        // The same text goes into the history and out as an event, so the stored chat and its
        // listeners agree.
        state.status->history.append(llm::Role::Assistant, text);
        util::EventEmitter(*state.events)
            .chat_message(util::new_uuid(), llm::to_string(llm::Role::Assistant), text);
    }
    return found;
}

util::Json model_service_json(const AppState& state) {
    const llm::ModelService service = state.model_client->service();
    util::Json j = util::Json::object();
    j["baseUrl"] = service.base_url;
    j["local"] = llm::is_on_this_machine(service.base_url);
    // Stays null unless the base URL of a configured local server equals the one in use exactly.
    j["server"] = nullptr;
    for (const auto& s : state.settings.local_servers) {
        if (service.base_url == s.base_url()) j["server"] = s.name;
    }
    j["models"] = service.models;
    j["visionModels"] = service.vision_models;
    j["hasKey"] = state.status->has_key.load();
    return j;
}

util::Json refresh_local_models(AppState& state) {
    util::Json j = util::Json::object();
    const bool probe = wants_local_models(state);
    j["probed"] = probe;
    // With "probed" true, false here means that no server answered and the service was left as it
    // was; with "probed" false nothing was asked.
    j["found"] = false;
    if (probe) j["found"] = find_local_models(state).has_value();
    j["service"] = model_service_json(state);
    return j;
}

}  // namespace ruvo::lib
