#pragma once
// The one component that talks to the model service: an OpenAI-compatible chat-completions
// endpoint. Both operations walk a fallback chain of model names; models that failed in
// the last two minutes are tried last.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "llm/chat_message.hpp"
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

    // Healthy models first, cooling-down ones after, configured order inside each group.
    std::vector<std::string> chain_order(const std::vector<std::string>& configured) const;

  private:
    std::string api_key() const;
    util::Result<util::HttpResponse> post(const Json& body) const;
    util::Result<util::HttpResponse> post_text(std::string body) const;
    util::Result<ModelReply> parse_success(const util::HttpResponse& response,
                                           const std::string& model) const;
    util::Error status_error(const std::string& model, const util::HttpResponse& response) const;
    void mark_failed(const std::string& model);
    void mark_ok(const std::string& model);

    std::string base_url_;
    std::vector<std::string> models_;
    std::vector<std::string> vision_models_;
    std::shared_ptr<util::Clock> clock_;
    util::HttpClient http_;

    std::stop_source abort_source_;

    mutable std::shared_mutex key_mu_;
    std::string api_key_;

    mutable std::mutex cooldown_mu_;
    std::map<std::string, util::TimePoint> cooldowns_;
};

}  // namespace ruvo::llm
