#pragma once
// The one component that talks to the model service: an OpenAI-compatible chat-completions
// endpoint. Both operations walk a fallback chain of model names; models that failed in
// the last two minutes are tried last.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_message.hpp"
#include "llm/context_windows.hpp"
#include "llm/request_adaptation.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"

namespace ruvo::llm {

struct ModelClientConfig {
    std::string base_url;  // service root, trailing "/" removed by the client
    std::vector<std::string> models;
    std::vector<std::string> vision_models;
    std::string api_key;
    // The service the key was given for (host[:port], see key_host_of); empty: the host of
    // base_url.
    std::string key_host;
    // Replies are streamed, so a slow model is fine as long as it keeps writing: the limit is
    // on silence (no byte for 45 s), with a ceiling on the whole reply.
    util::HttpOptions http{.connect_timeout = std::chrono::seconds(10),
                           .total_timeout = std::chrono::minutes(10),
                           .silence_timeout = std::chrono::seconds(45)};
    // The memory the machine has available now (bytes); unset: the system's own figure.
    std::function<std::optional<std::uint64_t>()> free_memory;
};

// What one chat call does besides returning the reply.
struct ChatOptions {
    // Each piece of reply text as the server writes it (streamed replies only).
    std::function<void(std::string_view piece)> on_text;
    // Text already passed to `on_text` belongs to an attempt that then failed.
    std::function<void()> on_discard;
    std::size_t max_tokens = 8192;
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

// Where a URL's requests go, as the key's binding names it: the host lower-cased, with its port
// unless it is the scheme's default ("https://Api.Example.com:443/v1" -> "api.example.com").
std::string key_host_of(std::string_view url);

// Asked (once per host) before the key is sent to a host other than the one it was given for:
// (new host, the key's host) -> allowed. An allowed host becomes the key's host.
using KeyHostCheck = std::function<bool(const std::string& host, const std::string& key_host)>;

// The reply of a chat-completions answer body: its first choice's message.
util::Result<ModelReply> parse_completion(std::string_view body, const std::string& model);

class ModelClient {
  public:
    ModelClient(ModelClientConfig config, std::shared_ptr<util::Clock> clock);

    // `tools` is the catalogue as a JSON array; an empty array offers no tools.
    util::Result<ModelReply> chat(const std::vector<ChatMessage>& messages, const Json& tools,
                                  const ChatOptions& options = {});

    // One question about one image (standard Base64) through the vision chain.
    util::Result<std::string> vision(const std::string& question, const std::string& mime,
                                     const std::string& image_base64);

    // The key is read afresh for every request, so a replacement takes effect at once. A key
    // given now is meant for the service in use now: it is bound to that host.
    void set_api_key(std::string key);
    // The host the key is sent to without asking.
    std::string key_host() const;
    // Without a check, the key never goes to another host.
    void set_key_host_check(KeyHostCheck check);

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

    // The window of `model` at the current service, learnt when the service was found or set
    // by hand; nullopt when nothing is known.
    std::optional<ContextWindow> context_window(const std::string& model) const;
    void set_context_window(const std::string& model, ContextWindow window);
    // A request for `model` needs `needed` tokens, more than its window: when the window is
    // Ollama's and the machine has the memory, the model's requests ask Ollama for a larger one
    // from now on (its native endpoint) and the new window is returned; else nullopt (logged
    // once with the reason).
    std::optional<ContextWindow> widen_window(const std::string& model, std::size_t needed);
    // Used when nothing was learnt about a model (hosted services): RUVO_CONTEXT_TOKENS.
    void set_default_window(ContextWindow window);
    ContextWindow default_window() const;

    // How the server's own count of a prompt compares with the estimate made for it: the last
    // ratio seen for the model (1 until a server reports usage).
    void note_prompt_tokens(const std::string& model, std::size_t estimated, std::size_t counted);
    double token_ratio(const std::string& model) const;

    // True the first time it is asked for `key` (a notice shown once per run).
    bool first_time(const std::string& key);

    // What was learnt about the current service's refusals so far.
    RequestAdaptation adaptation() const;

    // Healthy models first, cooling-down ones after, configured order inside each group.
    std::vector<std::string> chain_order(const std::vector<std::string>& configured) const;

  private:
    std::string api_key() const;
    // The key to send to `base`: empty for a server that needs none, and for a host the key
    // was not given for unless the check allows it.
    std::string key_for(const std::string& base) const;
    std::string base_url() const;
    using DataSink = std::function<void(int status, std::string_view piece)>;
    util::Result<util::HttpResponse> post_to(const std::string& base, std::string body,
                                             const DataSink& sink) const;
    util::Result<util::HttpResponse> post_text(std::string body, const DataSink& sink);
    // Sends `request` (already adapted) and, on a refusal that names something that can be
    // left out, learns the fix and sends it again, once per fix.
    util::Result<util::HttpResponse> post_adapted(std::string request, bool keep_parts,
                                                  const DataSink& sink = {});
    std::string adapted(std::string request, bool keep_parts) const;
    util::Result<ModelReply> chat_once(const std::string& model,
                                       const std::vector<ChatMessage>& messages, const Json& tools,
                                       bool* reached, const ChatOptions& options);
    // The same through Ollama's native endpoint with the window asked for; nullopt when the
    // server has no such endpoint (the caller then uses the compatible one).
    std::optional<util::Result<ModelReply>> chat_native(const std::string& model,
                                                        const std::string& completions_body,
                                                        std::size_t num_ctx, bool* reached,
                                                        const ChatOptions& options);
    std::optional<std::size_t> native_window(const std::string& model) const;
    // A model Ollama had not loaded when it was found runs with the server's own default,
    // which only /api/ps tells once the model is loaded: asked after the first reply.
    void refresh_ollama_window(const std::string& model);
    util::Error status_error(const std::string& model, const util::HttpResponse& response) const;
    void learn_window_from_refusal(const std::string& model, const util::HttpResponse& response);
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
    mutable std::string key_host_;                 // moves only when the user allows a new host
    mutable std::set<std::string> refused_hosts_;  // asked and refused: asked no more
    KeyHostCheck key_host_check_;
    mutable std::mutex ask_mu_;  // one question at a time

    mutable std::mutex cooldown_mu_;
    std::map<std::string, util::TimePoint> cooldowns_;

    mutable std::mutex window_mu_;
    std::map<std::pair<std::string, std::string>, ContextWindow> windows_;  // (base URL, model)
    ContextWindow default_window_{.tokens = 32768, .source = "default"};
    std::map<std::string, double> token_ratios_;
    std::map<std::pair<std::string, std::string>, std::size_t> native_windows_;  // asked of Ollama
    std::function<std::optional<std::uint64_t>()> free_memory_;
    std::set<std::string> told_;
};

}  // namespace ruvo::llm
