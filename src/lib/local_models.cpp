/*
 * Looks for a model server among the configured local ones, points the model client at the one
 * that answers, and describes the service in use as JSON for the page. refresh_local_models ties
 * the steps together: wants_local_models decides whether to look, find_local_models probes and
 * switches the client, and model_service_json then reads back what the client holds.
 * find_local_models does not ask wants_local_models itself, so that decision belongs to its
 * caller.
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

// Each model's window, as its server tells it: asked whenever the server is found (at start and
// when the settings view opens), so a model loaded since, or loaded again with another window,
// is seen.
void learn_windows(AppState& state, const llm::FoundModels& found, std::stop_token stop) {
    for (const auto& model : found.text_chain) {
        auto window = llm::probe_context_window(found.server, model, found.listing, {}, stop);
        if (!window) {
            util::log_info(
                kTarget, "the local model server does not say the model's window",
                {{"model", model},
                 {"server", found.server.name},
                 {"using", std::to_string(state.model_client->default_window().tokens)}});
            continue;
        }
        // Logs only a window that is new or different, since the same server is asked again on
        // later probes.
        if (state.model_client->context_window(model) != window)
            util::log_info(kTarget, "context window",
                           {{"model", model},
                            {"tokens", std::to_string(window->tokens)},
                            {"source", window->source},
                            {"trained", std::to_string(window->trained_tokens)}});
        state.model_client->set_context_window(model, *window);
    }
}

}  // namespace

bool wants_local_models(const AppState& state) {
    // A given base URL or a key already set takes precedence over local servers; pasting a key
    // into the chat thus stops later probes through refresh_local_models.
    return !state.settings.base_url_given && !state.status->has_key.load() &&
           !state.settings.local_servers.empty();
}

std::optional<llm::FoundModels> find_local_models(AppState& state, std::stop_token stop) {
    auto found = llm::probe_local_servers(state.settings.local_servers, {}, stop);
    // With no answer the client keeps the service it had.
    if (!found) {
        util::log_info(kTarget, "no local model server answered",
                       {{"asked", addresses(state.settings.local_servers)}});
        return std::nullopt;
    }
    // Must be read before set_service below; afterwards the comparison would find no difference
    // and the chat would not be told of a new server.
    const llm::ModelService before = state.model_client->service();
    const bool changed = before.base_url != found->server.base_url() ||
                         before.models != found->text_chain ||
                         before.vision_models != found->vision_chain;
    state.model_client->set_service(llm::ModelService{.base_url = found->server.base_url(),
                                                      .models = found->text_chain,
                                                      .vision_models = found->vision_chain,
                                                      .needs_key = false});
    learn_windows(state, *found, stop);
    util::log_info(kTarget, "using the local model server",
                   {{"server", found->server.name},
                    {"base_url", found->server.base_url()},
                    {"models", util::join(found->text_chain, ",")},
                    {"vision_models", util::join(found->vision_chain, ",")}});
    // Probing again with the same address and model lists adds no message, so opening the settings
    // view repeatedly does not fill the chat.
    if (changed) {
        const std::string text = llm::found_models_message(*found);
        // The history serves a page that asks for it later through ruvo_get_history; the event is
        // for a page that is already listening.
        state.status->history.append(llm::Role::Assistant, text);
        util::EventEmitter(*state.events)
            .chat_message(util::new_uuid(), llm::to_string(llm::Role::Assistant), text);
    }
    return found;
}

util::Json model_service_json(const AppState& state) {
    // One reading for the whole reply, so the address and the model lists belong to the same
    // service.
    const llm::ModelService service = state.model_client->service();
    util::Json j = util::Json::object();
    j["baseUrl"] = service.base_url;
    j["local"] = llm::is_on_this_machine(service.base_url);
    j["server"] = nullptr;
    for (const auto& s : state.settings.local_servers) {
        if (service.base_url == s.base_url()) j["server"] = s.name;
    }
    j["models"] = service.models;
    j["visionModels"] = service.vision_models;
    // The window each text model gets, beside its name in the settings view.
    util::Json windows = util::Json::array();
    for (const auto& model : service.models) {
        // A model whose window is not known is listed with the default one rather than left out.
        const llm::ContextWindow w = state.model_client->context_window(model).value_or(
            state.model_client->default_window());
        windows.push_back({{"model", model}, {"tokens", w.tokens}, {"source", w.source}});
    }
    j["contextWindows"] = std::move(windows);
    j["hasKey"] = state.status->has_key.load();
    return j;
}

util::Json refresh_local_models(AppState& state) {
    util::Json j = util::Json::object();
    const bool probe = wants_local_models(state);
    // Tells "did not look" apart from "looked and found nothing", which both leave "found" false.
    j["probed"] = probe;
    j["found"] = false;
    if (probe) j["found"] = find_local_models(state).has_value();
    // Read after the probe, which may have just switched the service.
    j["service"] = model_service_json(state);
    return j;
}

}  // namespace ruvo::lib
