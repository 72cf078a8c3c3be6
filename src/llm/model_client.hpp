#pragma once
// The one component that talks to the model service: an OpenAI-compatible chat-completions
// endpoint. Both operations walk a fallback chain of model names; models that failed in
// the last two minutes are tried last.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_message.hpp"
#include "llm/request_adaptation.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"

namespace ruvo::llm {

struct ModelClientConfig {
    std::string base_url;  // service root, trailing "/" removed by the client
    std::vector<std::string> models;
    std::vector<std::string> vision_models;
    std::string api_key;
    util::HttpOptions http{.connect_timeout = std::chrono::seconds(10),
                           .total_timeout = std::chrono::seconds(45)};
};

inline constexpr std::chrono::seconds kModelCooldown{120};

// Where the client sends its requests and which models it asks there.
struct ModelService {
    std::string base_url;
    std::vector<std::string> models;
    std::vector<std::string> vision_models;
    bool needs_key = true;  // false for a server found running on this machine
};

// One request to one model, outside the chain (no cooldown, no fallback).
struct ModelAttempt {
    bool reached = false;             // the service answered with some HTTP status
    std::optional<ModelReply> reply;  // a usable completion
    std::optional<util::Error> error;
};

// The base URL names this machine (localhost, a 127.x.x.x address or ::1).
bool is_on_this_machine(std::string_view url);

// The reply of a chat-completions answer body: its first choice's message.
util::Result<ModelReply> parse_completion(std::string_view body, const std::string& model);

class ModelClient {
  public:
    ModelClient(ModelClientConfig config, std::shared_ptr<util::Clock> clock);

    // `tools` is the catalogue as a JSON array; an empty array offers no tools.
    util::Result<ModelReply> chat(const std::vector<ChatMessage>& messages, const Json& tools);

    // One question about one image (standard Base64) through the vision chain.
    util::Result<std::string> vision(const std::string& question, const std::string& mime,
                                     const std::string& image_base64);

    // The key is read afresh for every request, so a replacement takes effect at once.
    void set_api_key(std::string key);

    // Ends requests in flight and refuses new ones (program shutdown).
    void abort_requests();

    // Replaces the service and its chains (a local server found at run time). Cooldowns and
    // what was learnt about other services stay.
    void set_service(ModelService service);
    ModelService service() const;
    // False once a server found on this machine is the service: turns run without a key.
    bool needs_key() const;

    // One chat request to `model` alone, with the service's adaptations; no cooldown.
    ModelAttempt try_model(const std::string& model, const std::vector<ChatMessage>& messages,
                           const Json& tools);

    // What was learnt about the current service's refusals so far.
    RequestAdaptation adaptation() const;

    // Healthy models first, cooling-down ones after, configured order inside each group.
    std::vector<std::string> chain_order(const std::vector<std::string>& configured) const;

  private:
    std::string api_key() const;
    std::string base_url() const;
    util::Result<util::HttpResponse> post_to(const std::string& base, std::string body) const;
    util::Result<util::HttpResponse> post_text(std::string body);
    // Sends `request` (already adapted) and, on a refusal that names something that can be
    // left out, learns the fix and sends it again, once per fix.
    util::Result<util::HttpResponse> post_adapted(std::string request, bool keep_parts);
    std::string adapted(std::string request, bool keep_parts) const;
    util::Result<ModelReply> chat_once(const std::string& model,
                                       const std::vector<ChatMessage>& messages, const Json& tools,
                                       bool* reached);
    util::Error status_error(const std::string& model, const util::HttpResponse& response) const;
    void mark_failed(const std::string& model);
    void mark_ok(const std::string& model);

    mutable std::shared_mutex service_mu_;
    ModelService service_;
    bool v1_tried_ = false;  // a 404 at the base URL was retried with "/v1" appended

    mutable std::mutex adaptation_mu_;
    std::map<std::string, RequestAdaptation> adaptations_;  // by base URL
    std::shared_ptr<util::Clock> clock_;
    util::HttpClient http_;

    std::stop_source abort_source_;

    mutable std::shared_mutex key_mu_;
    std::string api_key_;

    mutable std::mutex cooldown_mu_;
    std::map<std::string, util::TimePoint> cooldowns_;
};

}  // namespace ruvo::llm
