#include "llm/model_client.hpp"

#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::llm {
namespace {

constexpr const char* kTarget = "ruvo_llm";
constexpr int kMaxBackoffs = 3;

}  // namespace

ModelClient::ModelClient(ModelClientConfig config, std::shared_ptr<util::Clock> clock)
    : base_url_(std::move(config.base_url)),
      models_(std::move(config.models)),
      vision_models_(std::move(config.vision_models)),
      clock_(std::move(clock)),
      http_(config.http),
      api_key_(std::move(config.api_key)) {
    while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

void ModelClient::set_api_key(std::string key) {
    std::unique_lock lock(key_mu_);
    api_key_ = std::move(key);
}

void ModelClient::abort_requests() {
    abort_source_.request_stop();
}

std::string ModelClient::api_key() const {
    std::shared_lock lock(key_mu_);
    return api_key_;
}

std::vector<std::string> ModelClient::chain_order(
    const std::vector<std::string>& configured) const {
    const auto now = clock_->now();
    std::vector<std::string> healthy;
    std::vector<std::string> cooling;
    std::lock_guard lock(cooldown_mu_);
    for (const auto& m : configured) {
        auto it = cooldowns_.find(m);
        if (it != cooldowns_.end() && it->second > now) {
            cooling.push_back(m);
        } else {
            healthy.push_back(m);
        }
    }
    healthy.insert(healthy.end(), cooling.begin(), cooling.end());
    return healthy;
}

void ModelClient::mark_failed(const std::string& model) {
    auto until = clock_->now() + kModelCooldown;
    std::lock_guard lock(cooldown_mu_);
    cooldowns_[model] = until;
}

void ModelClient::mark_ok(const std::string& model) {
    std::lock_guard lock(cooldown_mu_);
    cooldowns_.erase(model);
}

util::Result<util::HttpResponse> ModelClient::post(const Json& body) const {
    return post_text(util::dump_json(body));
}

util::Result<util::HttpResponse> ModelClient::post_text(std::string body) const {
    util::HttpRequest req;
    req.method = "POST";
    req.url = base_url_ + "/chat/completions";
    req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    // A model server on this machine may run without a key; then none is sent.
    if (std::string key = api_key(); !key.empty())
        req.headers.insert(req.headers.begin(), {"Authorization", "Bearer " + key});
    req.body = std::move(body);
    if (abort_source_.stop_requested())
        return util::Error("request to NVIDIA NIM failed", util::Error("shutting down"));
    auto resp = http_.send(req, abort_source_.get_token());
    if (!resp) return util::Error("request to NVIDIA NIM failed", resp.error());
    return resp;
}

util::Result<ModelReply> ModelClient::parse_success(const util::HttpResponse& response,
                                                    const std::string& model) const {
    Json parsed = Json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return util::Error("failed to parse NIM response JSON");
    auto choices = parsed.is_object() ? parsed.find("choices") : parsed.end();
    if (!parsed.is_object() || choices == parsed.end() || !choices->is_array() ||
        choices->empty()) {
        return util::Error("no choices in response: " +
                           util::truncate_text(util::dump_json(parsed), 300));
    }
    const Json& first = (*choices)[0];
    if (!first.is_object() || !first.contains("message"))
        return util::Error("no message in choice");
    return reply_from_message(first["message"], model);
}

util::Error ModelClient::status_error(const std::string& model,
                                      const util::HttpResponse& response) const {
    return util::Error("NVIDIA NIM " + model + " returned " + util::status_text(response.status) +
                       ": " + util::truncate_text(response.body, 500));
}

util::Result<ModelReply> ModelClient::chat(const std::vector<ChatMessage>& messages,
                                           const Json& tools) {
    std::optional<util::Error> last_error;
    for (const std::string& model : chain_order(models_)) {
        const std::string body = chat_request_body(model, messages, tools);
        util::Result<ModelReply> outcome = util::Error("");
        for (int attempt = 0;; ++attempt) {
            auto resp = post_text(body);
            if (!resp) {
                outcome = resp.error();
                break;
            }
            if (resp->status == 429 && attempt < kMaxBackoffs) {
                const int delay = 1 << attempt;
                util::log_warn(kTarget,
                               "rate limited (429), backing off " + std::to_string(delay) + "s",
                               {{"model", model}, {"attempt", std::to_string(attempt)}});
                clock_->sleep_for(std::chrono::seconds(delay), abort_source_.get_token());
                continue;
            }
            if (resp->status >= 200 && resp->status <= 299) {
                outcome = parse_success(*resp, model);
            } else {
                outcome = status_error(model, *resp);
            }
            break;
        }
        if (outcome) {
            mark_ok(model);
            return outcome;
        }
        util::log_warn(kTarget, "model failed, trying next in chain",
                       {{"model", model}, {"error", outcome.error().full()}});
        mark_failed(model);
        last_error = outcome.error();
    }
    if (!last_error) return util::Error("no models configured");
    return *last_error;
}

util::Result<std::string> ModelClient::vision(const std::string& question, const std::string& mime,
                                              const std::string& image_base64) {
    Json text_part = {{"type", "text"}, {"text", question}};
    Json image_part = {{"type", "image_url"},
                       {"image_url", {{"url", "data:" + mime + ";base64," + image_base64}}}};
    Json message = {{"role", to_string(Role::User)},
                    {"content", Json::array({text_part, image_part})}};

    Json body = Json::object();
    body["model"] = "";
    body["messages"] = Json::array({message});
    body["temperature"] = 0.2;
    body["max_tokens"] = 1024;
    body["stream"] = false;

    std::optional<util::Error> last_error;
    for (const std::string& model : chain_order(vision_models_)) {
        body["model"] = model;
        util::Result<ModelReply> outcome = util::Error("");
        if (auto resp = post(body); !resp) {
            outcome = resp.error();
        } else if (resp->status >= 200 && resp->status <= 299) {
            outcome = parse_success(*resp, model);
        } else {
            outcome = status_error(model, *resp);
        }
        if (outcome && !outcome->content) {
            // Not a fault of the model's health: no log line, no cooldown.
            last_error = util::Error("vision model " + model + " returned no text");
            continue;
        }
        if (outcome) {
            mark_ok(model);
            return *outcome->content;
        }
        util::log_warn(kTarget, "vision model failed, trying next",
                       {{"model", model}, {"error", outcome.error().full()}});
        mark_failed(model);
        last_error = outcome.error();
    }
    if (!last_error) return util::Error("no vision models configured");
    return *last_error;
}

}  // namespace ruvo::llm
