/*
 * Sends chat and image requests to a model service and works down a chain of models until one
 * answers. A chat goes from the chain loop to a single-model call, which builds the body and sends
 * it through layers that adapt refused fields, repair the base URL and attach the key; a model
 * with a widened Ollama window takes a native endpoint instead. What is learned on the way
 * (cooldowns, adaptations, windows, token ratios, hosts refused the key) is kept between requests.
 * Each kind of state has its own mutex, and no lock is held during a request.
 */
#include "llm/model_client.hpp"

#include <algorithm>

#include "llm/ollama_chat.hpp"
#include "llm/stream_reply.hpp"
#include "llm/text_tool_calls.hpp"
#include "platform/os/memory.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::llm {
namespace {

constexpr const char* kTarget = "ruvo_llm";
constexpr int kMaxBackoffs = 3;

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Ollama's own endpoints sit beside its OpenAI-compatible "/v1".
std::string server_root(std::string base) {
    // Only an exact "/v1" ending is removed, so trailing slashes must already be gone;
    // set_service() and the constructor see to that.
    if (base.ends_with("/v1")) base.resize(base.size() - 3);
    return base;
}

// Depends on the wording of the source texts: the ones set for Ollama start with this word, while
// a window learned from a refusal does not. Renaming a source changes which windows can be
// widened.
bool from_ollama(const ContextWindow& w) {
    return w.source.starts_with("Ollama");
}

}  // namespace

bool is_on_this_machine(std::string_view url) {
    url = util::trim(url);
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view rest = url.substr(scheme + 3);
    // Cuts off path, query and fragment. When none is present find_first_of gives npos and the
    // whole rest is kept.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // Everything up to the last '@' is user information, not the host. Without this step a user
    // name of "localhost" would make a remote address look local.
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    std::string host;
    if (rest.starts_with('[')) {
        // For "[::1]:8080" the closing bracket is at index 4, so three characters from index 1
        // give "::1".
        host = std::string(rest.substr(1, rest.find(']') - 1));
    } else {
        host = std::string(rest.substr(0, rest.find(':')));
    }
    host = util::ascii_lower(host);
    if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return true;
    // 127.0.0.0/8, written as four decimal parts.
    auto parts = util::split(host, '.');
    // Exactly four parts are required, so a DNS name that merely begins with "127." does not count
    // as this machine.
    if (parts.size() != 4 || parts[0] != "127") return false;
    for (const auto& p : parts) {
        // The length and digit tests come before std::stoi, which would throw on an empty part or
        // on letters.
        if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(p) > 255)
            return false;
    }
    return true;
}

// Reduces a URL to the lower-case host, with its port unless that is the scheme's default. Two
// URLs share the API key exactly when these texts are equal: port 443 under https equals no port
// at all, while port 8443 is a different host for the key.
std::string key_host_of(std::string_view url) {
    url = util::trim(url);
    // An address without a scheme is read as https, so ":443" is what gets dropped from it.
    std::string scheme = "https";
    if (const auto sep = url.find("://"); sep != std::string_view::npos) {
        scheme = util::ascii_lower(url.substr(0, sep));
        url.remove_prefix(sep + 3);
    }
    url = url.substr(0, url.find_first_of("/?#"));
    if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    std::string authority = util::ascii_lower(url);
    const std::string default_port = scheme == "http" ? ":80" : scheme == "https" ? ":443" : "";
    if (!default_port.empty() && authority.ends_with(default_port))
        authority.resize(authority.size() - default_port.size());
    return authority;
}

ModelClient::ModelClient(ModelClientConfig config, std::shared_ptr<util::Clock> clock)
    : clock_(std::move(clock)),
      http_(config.http),
      api_key_(std::move(config.api_key)),
      free_memory_(config.free_memory ? std::move(config.free_memory)
                                      : [] { return os::available_memory_bytes(); }) {
    // The host is worked out before `config.base_url` is moved into the service below; after the
    // move the text could no longer be relied on.
    key_host_ = config.key_host.empty() ? key_host_of(config.base_url) : config.key_host;
    service_ = ModelService{.base_url = without_trailing_slashes(std::move(config.base_url)),
                            .models = std::move(config.models),
                            .vision_models = std::move(config.vision_models)};
}

// Binds the new key to the host in use now and forgets earlier refusals, since those were answers
// about the old key.
void ModelClient::set_api_key(std::string key) {
    // Read before key_mu_ is taken because base_url() locks service_mu_; this way the two locks
    // are never held together.
    const std::string host = key_host_of(base_url());
    std::unique_lock lock(key_mu_);
    api_key_ = std::move(key);
    key_host_ = host;
    refused_hosts_.clear();
}

std::string ModelClient::key_host() const {
    std::shared_lock lock(key_mu_);
    return key_host_;
}

void ModelClient::set_key_host_check(KeyHostCheck check) {
    std::unique_lock lock(key_mu_);
    key_host_check_ = std::move(check);
}

// Decides whether the key may go to the host of `base`, and returns an empty text when it may not.
// The key belongs to one host at a time; for another host the installed check is asked once and
// its answer remembered.
std::string ModelClient::key_for(const std::string& base) const {
    // A server found on this machine runs without a key: it gets none.
    if (!needs_key()) return {};
    const std::string host = key_host_of(base);
    KeyHostCheck check;
    std::string bound;
    {
        std::shared_lock lock(key_mu_);
        if (api_key_.empty() || host == key_host_) return api_key_;
        if (refused_hosts_.contains(host)) return {};
        // Copied out so that the check can run after key_mu_ is released. It may take a while, and
        // readers such as api_key() must not wait for it.
        check = key_host_check_;
        bound = key_host_;
    }
    // Requests that meet the same new host wait for the one question.
    std::lock_guard ask(ask_mu_);
    {
        // A thread that waited for ask_mu_ may find the question already answered by the one
        // before it, so both outcomes are looked up again before asking.
        std::shared_lock lock(key_mu_);
        if (host == key_host_) return api_key_;
        if (refused_hosts_.contains(host)) return {};
    }
    // With no check installed the answer is no. The check runs while ask_mu_ is held, so it must
    // not itself send a request that needs the key at a new host: that would wait on the same
    // mutex.
    const bool allowed = check && check(host, bound);
    std::unique_lock lock(key_mu_);
    if (!allowed) {
        // Remembered until set_api_key() clears the set, so later requests to this host go out
        // without a key and without another question.
        refused_hosts_.insert(host);
        util::log_warn(kTarget, "the API key was not sent to a host it was not given for",
                       {{"host", host}, {"key_host", bound}});
        return {};
    }
    // The key moves to the new host rather than being shared, so going back to the former host
    // raises the question again.
    key_host_ = host;
    return api_key_;
}

// Stops running requests and backoff waits through the shared stop token. Nothing here resets it,
// so every later chat or vision request fails at once with "shutting down".
void ModelClient::abort_requests() {
    abort_source_.request_stop();
}

std::string ModelClient::api_key() const {
    std::shared_lock lock(key_mu_);
    return api_key_;
}

void ModelClient::set_service(ModelService service) {
    service.base_url = without_trailing_slashes(std::move(service.base_url));
    std::unique_lock lock(service_mu_);
    service_ = std::move(service);
    // A new service has not had its "/v1" tested yet, so post_text() may try it once more.
    v1_tried_ = false;
}

ModelService ModelClient::service() const {
    std::shared_lock lock(service_mu_);
    return service_;
}

std::string ModelClient::base_url() const {
    std::shared_lock lock(service_mu_);
    return service_.base_url;
}

bool ModelClient::needs_key() const {
    std::shared_lock lock(service_mu_);
    return service_.needs_key;
}

// Adaptations are stored by base URL, so what one service refused does not change requests to
// another. An unknown URL gives an empty adaptation.
RequestAdaptation ModelClient::adaptation() const {
    const std::string base = base_url();
    std::lock_guard lock(adaptation_mu_);
    auto it = adaptations_.find(base);
    return it == adaptations_.end() ? RequestAdaptation{} : it->second;
}

// Moves models that failed recently behind the others without dropping them. With A, B, C
// configured and A cooling down the order is B, C, A. If all are cooling, the configured order
// remains and a request can still be tried.
std::vector<std::string> ModelClient::chain_order(
    const std::vector<std::string>& configured) const {
    const auto now = clock_->now();
    std::vector<std::string> healthy;
    std::vector<std::string> cooling;
    std::lock_guard lock(cooldown_mu_);
    for (const auto& m : configured) {
        auto it = cooldowns_.find(m);
        // An expired entry counts as healthy, so a cooldown ends by itself and needs no cleaning
        // up.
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

util::Result<util::HttpResponse> ModelClient::post_to(const std::string& base, std::string body,
                                                      const DataSink& sink) const {
    util::HttpRequest req;
    req.method = "POST";
    req.url = base + "/chat/completions";
    req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    // A model server on this machine may run without a key; then none is sent.
    if (std::string key = key_for(base); !key.empty())
        req.headers.insert(req.headers.begin(), {"Authorization", "Bearer " + key});
    req.body = std::move(body);
    req.on_data = sink;
    // Checked before sending so that nothing new starts once a stop has been asked for; the token
    // passed to send() covers requests already running.
    if (abort_source_.stop_requested())
        return util::Error("request to NVIDIA NIM failed", util::Error("shutting down"));
    auto resp = http_.send(req, abort_source_.get_token());
    if (!resp) return util::Error("request to NVIDIA NIM failed", resp.error());
    return resp;
}

// A base URL written without its "/v1" (a common slip with local servers) answers 404: the
// request is sent once more with "/v1" appended, and when that address answers it is kept.
util::Result<util::HttpResponse> ModelClient::post_text(std::string body, const DataSink& sink) {
    std::string base;
    bool try_v1 = false;
    {
        std::shared_lock lock(service_mu_);
        base = service_.base_url;
        // The second attempt is considered once per service, and only for an address that does not
        // already end in "/v1".
        try_v1 = !v1_tried_ && !base.ends_with("/v1");
    }
    if (!try_v1) return post_to(base, std::move(body), sink);
    // The body is copied here and moved only in the second call, because a 404 means it must be
    // sent again.
    auto resp = post_to(base, body, sink);
    // A transport failure says nothing about the path, so the second address is not tried.
    if (!resp) return resp;
    if (resp->status != 404) {
        // The address as given works: a later 404 is about the model, not the address.
        if (resp->status >= 200 && resp->status <= 299) {
            std::unique_lock lock(service_mu_);
            // Another thread may have changed the service during the request; the flag then
            // belongs to a different address and is left alone.
            if (service_.base_url == base) v1_tried_ = true;
        }
        return resp;
    }
    auto retry = post_to(base + "/v1", std::move(body), sink);
    std::unique_lock lock(service_mu_);
    // The service was replaced meanwhile, so the second result must neither be kept nor change the
    // new address. The caller gets the first 404.
    if (service_.base_url != base) return resp;
    v1_tried_ = true;
    // When the second address does no better, the first reply is reported, since it concerns the
    // address as configured. The flag set above stops later requests from paying for the detour.
    if (!retry || retry->status == 404) return resp;
    // Any status other than 404 proves that the path exists, even a refusal such as 401, so the
    // longer address is kept.
    service_.base_url = base + "/v1";
    lock.unlock();
    util::log_info(kTarget, "model service answers with /v1 appended to its base URL",
                   {{"configured", base}, {"base_url", base + "/v1"}});
    return retry;
}

// Applies what was learned about the current service to a request text. When nothing was learned
// the text goes back unparsed, which saves work on a large conversation.
std::string ModelClient::adapted(std::string request, bool keep_parts) const {
    RequestAdaptation a = adaptation();
    // An image request needs its content parts; flattened to plain text it would lose the image.
    if (keep_parts) a.plain_content = false;
    if (a.empty()) return request;
    Json parsed = util::parse_json(request);
    if (parsed.is_discarded()) return request;
    return util::dump_json(adapt_request(std::move(parsed), a));
}

// Sends a request and, when the service refuses a part of it, learns to leave that part out and
// sends it again. The result goes back to the caller on success, on a transport failure, on a
// status other than 400 and 422, or when nothing further can be changed.
util::Result<util::HttpResponse> ModelClient::post_adapted(std::string request, bool keep_parts,
                                                           const DataSink& sink) {
    const std::string original = request;
    std::string body = adapted(original, keep_parts);
    for (;;) {
        auto resp = post_text(body, sink);
        if (!resp || (resp->status != 400 && resp->status != 422)) return resp;
        // The refusal is compared with the body actually sent, not the original, so a field
        // already removed is not blamed a second time.
        auto fix = fix_for_refusal(resp->status, resp->body, util::parse_json(body));
        if (!fix || (keep_parts && fix->plain_content)) return resp;
        // Read again after the request, because post_text() may just have appended "/v1"; the
        // adaptation has to be stored under the address the next round will use.
        const std::string base = base_url();
        {
            std::lock_guard lock(adaptation_mu_);
            // The loop goes on only while learn() reports something new, which keeps it from
            // sending the same request over and over.
            if (!learn(adaptations_[base], *fix)) return resp;
        }
        util::log_info(kTarget, "model service refused part of the request; leaving it out",
                       {{"base_url", base},
                        {"change", fix->drop_field ? "without " + *fix->drop_field
                                                   : "plain-text message content"},
                        {"status", std::to_string(resp->status)}});
        // Rebuilt from the untouched original with everything learned so far, including changes
        // another thread found for the same service.
        body = adapted(original, keep_parts);
    }
}

// Reads a whole, non-streamed reply. Only the first choice is used, and each missing level gives
// its own error, with up to 300 characters of the reply when there are no choices.
util::Result<ModelReply> parse_completion(std::string_view body, const std::string& model) {
    Json parsed = util::parse_json(body);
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

namespace {

// Calls the model wrote as text become real calls, recorded as such.
ModelReply calls_written_as_text(ModelReply reply, const Json& tools, const std::string& model) {
    // Real calls take precedence: the text is searched only when there are none.
    if (!reply.tool_calls.empty() || !reply.content) return reply;
    // Only names from the offered tools count as calls, so with no tools the answer stays text
    // whatever it looks like.
    const auto known = catalogue_tool_names(tools);
    if (known.empty()) return reply;
    if (auto calls = tool_calls_from_text(*reply.content, known, new_tool_call_id)) {
        std::string names;
        for (const auto& c : *calls) names += (names.empty() ? "" : ",") + c.function.name;
        util::log_info(kTarget, "model wrote its tool call as text; running it as a call",
                       {{"model", model}, {"tools", names}});
        reply.tool_calls = std::move(*calls);
        // The text was the call itself; left in place it would be shown as an answer and also run.
        reply.content.reset();
        reply.calls_from_text = true;
    }
    return reply;
}

}  // namespace

// Asks one model, without touching its cooldown; that is left to the callers. `reached` is set as
// soon as any HTTP reply arrives, even an error status, so a caller can tell an unreachable
// service from one that refused.
util::Result<ModelReply> ModelClient::chat_once(const std::string& model,
                                                const std::vector<ChatMessage>& messages,
                                                const Json& tools, bool* reached,
                                                const ChatOptions& options) {
    std::string body = chat_request_body(model, messages, tools,
                                         {.max_tokens = options.max_tokens, .stream = true});
    if (auto num_ctx = native_window(model)) {
        // Two layers of result: an empty optional means the native endpoint does not exist and the
        // normal path below takes over, while an error inside it is final for this model.
        if (auto native = chat_native(model, body, *num_ctx, reached, options)) {
            if (!*native) return *native;
            return calls_written_as_text(std::move(**native), tools, model);
        }
    }
    for (int attempt = 0;; ++attempt) {
        // Only a successful reply is read as a stream; refusals and errors are read whole.
        StreamAssembler stream(options.on_text);
        // The assembler is new for each attempt, so text from an earlier one cannot mix with this
        // reply. The sink holds a reference to it, which stays valid because the request finishes
        // within the same pass of the loop.
        const DataSink sink = [&stream](int status, std::string_view piece) {
            if (status >= 200 && status <= 299) stream.feed(piece);
        };
        auto resp = post_adapted(body, /*keep_parts=*/false, sink);
        if (!resp) {
            // Text already passed to on_text cannot be taken back, so the caller is told to
            // discard it. Without this a retry on the next model would appear after half an
            // answer.
            if (stream.showed_text() && options.on_discard) options.on_discard();
            return resp.error();
        }
        if (reached != nullptr) *reached = true;
        // Attempts 0, 1 and 2 wait 1, 2 and 4 seconds; a fourth 429 in a row falls through and is
        // returned as an error.
        if (resp->status == 429 && attempt < kMaxBackoffs) {
            const int delay = 1 << attempt;
            util::log_warn(kTarget,
                           "rate limited (429), backing off " + std::to_string(delay) + "s",
                           {{"model", model}, {"attempt", std::to_string(attempt)}});
            // The wait is given the stop token, so a shutdown need not sit it out; the next pass
            // then fails in post_to().
            clock_->sleep_for(std::chrono::seconds(delay), abort_source_.get_token());
            continue;
        }
        if (resp->status < 200 || resp->status > 299) {
            learn_window_from_refusal(model, *resp);
            return status_error(model, *resp);
        }
        auto reply = stream.finish(resp->body, model);
        if (!reply && stream.showed_text() && options.on_discard) options.on_discard();
        if (!reply) return reply;
        // Done after a success because by then Ollama has the model loaded and can name its real
        // window.
        refresh_ollama_window(model);
        return calls_written_as_text(std::move(*reply), tools, model);
    }
}

// Sends the same conversation to Ollama's own chat endpoint, which accepts a window size with each
// request. Returns nullopt only when that endpoint is missing, after forgetting the wish for it.
std::optional<util::Result<ModelReply>> ModelClient::chat_native(
    const std::string& model, const std::string& completions_body, std::size_t num_ctx,
    bool* reached, const ChatOptions& options) {
    // The finished completions body is the starting point, so both paths carry the same messages,
    // tools and token budget.
    const Json completions = util::parse_json(completions_body);
    const std::string base = base_url();
    util::HttpRequest req;
    req.method = "POST";
    req.url = server_root(base) + "/api/chat";
    req.headers = {{"Accept", "application/x-ndjson"}, {"Content-Type", "application/json"}};
    if (std::string key = key_for(base); !key.empty())
        req.headers.insert(req.headers.begin(), {"Authorization", "Bearer " + key});
    req.body = util::dump_json(ollama_chat_body(completions, num_ctx));
    OllamaReplyReader reader(options.on_text);
    req.on_data = [&reader](int status, std::string_view piece) {
        // Error bodies are kept out of the reader, which would otherwise take them for part of an
        // answer.
        if (status >= 200 && status <= 299) reader.feed(piece);
    };
    if (abort_source_.stop_requested())
        return util::Result<ModelReply>(
            util::Error("request to Ollama failed", util::Error("shutting down")));
    auto resp = http_.send(req, abort_source_.get_token());
    if (!resp) {
        if (reader.showed_text() && options.on_discard) options.on_discard();
        return util::Result<ModelReply>(util::Error("request to Ollama failed", resp.error()));
    }
    if (reached != nullptr) *reached = true;
    if (resp->status == 404 || resp->status == 405) {
        // Not Ollama after all, or one without its own chat endpoint: the compatible endpoint
        // with the window it has.
        util::log_warn(kTarget, "the server has no native chat endpoint; using /chat/completions",
                       {{"model", model}, {"status", std::to_string(resp->status)}});
        std::lock_guard lock(window_mu_);
        // With the entry gone, native_window() returns nothing and later requests for this model
        // skip the native attempt.
        native_windows_.erase({base, model});
        return std::nullopt;
    }
    if (resp->status < 200 || resp->status > 299)
        return util::Result<ModelReply>(status_error(model, *resp));
    auto reply = reader.finish(model);
    if (!reply && reader.showed_text() && options.on_discard) options.on_discard();
    return reply;
}

std::optional<std::size_t> ModelClient::native_window(const std::string& model) const {
    const std::string base = base_url();
    std::lock_guard lock(window_mu_);
    auto it = native_windows_.find({base, model});
    if (it == native_windows_.end()) return std::nullopt;
    return it->second;
}

// Tries to get room for `needed` tokens by choosing a larger Ollama window. Nothing is sent here:
// the size is recorded, and the next chat_once() for this model finds it and takes the native
// path.
std::optional<ContextWindow> ModelClient::widen_window(const std::string& model,
                                                       std::size_t needed) {
    auto current = context_window(model);
    if (!current || !from_ollama(*current)) return std::nullopt;
    const WindowWish wish =
        ollama_window_wish(needed, *current, {.available_bytes = free_memory_()});
    if (!wish.tokens) {
        // A long conversation can ask for this on every step, so the reason is logged once for
        // each model and not each time.
        if (first_time("no wider Ollama window " + model))
            util::log_info(kTarget, "not asking Ollama for a larger window",
                           {{"model", model},
                            {"window", std::to_string(current->tokens)},
                            {"needed", std::to_string(needed)},
                            {"reason", wish.reason}});
        return std::nullopt;
    }
    // Starts from the known window so that the trained size and the memory cost per token are
    // carried over.
    ContextWindow wider = *current;
    wider.tokens = *wish.tokens;
    wider.source = "Ollama num_ctx";
    {
        std::lock_guard lock(window_mu_);
        // Recorded before the window itself, so that a smaller size reported by another thread in
        // between is raised instead of stored. The block ends first because set_context_window()
        // takes window_mu_ too.
        native_windows_[{base_url(), model}] = *wish.tokens;
    }
    set_context_window(model, wider);
    util::log_info(kTarget, "asking Ollama for a larger window",
                   {{"model", model},
                    {"was", std::to_string(current->tokens)},
                    {"tokens", std::to_string(wider.tokens)},
                    {"needed", std::to_string(needed)}});
    return wider;
}

void ModelClient::refresh_ollama_window(const std::string& model) {
    auto current = context_window(model);
    // Only an assumed window is worth the request. Once /api/ps has answered the source changes,
    // and later calls end here.
    if (!current || current->source != "Ollama default") return;
    util::HttpRequest req;
    req.method = "GET";
    req.url = server_root(base_url()) + "/api/ps";
    req.headers = {{"Accept", "application/json"}};
    auto resp = http_.send(req, abort_source_.get_token());
    if (!resp || resp->status < 200 || resp->status > 299) return;
    auto loaded = window_from_ollama_ps(resp->body, model);
    // If the model is not listed as loaded, the default stays and the next successful chat asks
    // again.
    if (!loaded) return;
    ContextWindow w = *current;
    w.tokens = *loaded;
    w.source = "Ollama /api/ps";
    util::log_info(kTarget, "context window",
                   {{"model", model}, {"tokens", std::to_string(w.tokens)}, {"source", w.source}});
    set_context_window(model, w);
}

// Tries the models in chain order and returns the first success. Each failure starts that model's
// cooldown, so the next chat begins with another; when all fail, the caller sees the last error.
util::Result<ModelReply> ModelClient::chat(const std::vector<ChatMessage>& messages,
                                           const Json& tools, const ChatOptions& options) {
    std::optional<util::Error> last_error;
    for (const std::string& model : chain_order(service().models)) {
        auto outcome = chat_once(model, messages, tools, nullptr, options);
        if (outcome) {
            mark_ok(model);
            return outcome;
        }
        util::log_warn(kTarget, "model failed, trying next in chain",
                       {{"model", model}, {"error", outcome.error().full()}});
        mark_failed(model);
        last_error = outcome.error();
    }
    // An empty chain never enters the loop, and this tells it apart from models that failed.
    if (!last_error) return util::Error("no models configured");
    return *last_error;
}

// A prompt too long for the model is refused with the size of the window; the next request is
// fitted into it.
void ModelClient::learn_window_from_refusal(const std::string& model,
                                            const util::HttpResponse& response) {
    if (response.status < 400 || response.status > 599) return;
    auto tokens = window_from_refusal(response.body);
    if (!tokens) return;
    {
        // The prompt was larger than estimated: later estimates for this model count higher.
        std::lock_guard lock(window_mu_);
        double& ratio = token_ratios_.try_emplace(model, 1.0).first->second;
        // Each such refusal raises the ratio by 30 percent: 1.0 becomes 1.3, then 1.69. A ratio
        // below 1, say 0.8, is first lifted to 1.0, so that one refusal is enough to make
        // estimates count higher than the plain figure.
        ratio = std::max(ratio, 1.0) * 1.3;
    }
    auto known = context_window(model);
    // The window was already right and only the estimate was off, so the raised ratio is the whole
    // correction.
    if (known && known->tokens == *tokens) return;
    util::log_info(kTarget, "the model service named the model's context window in a refusal",
                   {{"model", model}, {"tokens", std::to_string(*tokens)}});
    // This source does not begin with "Ollama", so set_context_window() stores the size as given
    // and does not lift it to the one asked for.
    set_context_window(model, ContextWindow{.tokens = *tokens,
                                            .source = "the server's refusal",
                                            .trained_tokens = known ? known->trained_tokens : 0});
}

std::optional<ContextWindow> ModelClient::context_window(const std::string& model) const {
    const std::string base = base_url();
    std::lock_guard lock(window_mu_);
    auto it = windows_.find({base, model});
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

// Stores a window for the current service and model, but never lets an Ollama report undercut the
// size asked for. With 16384 asked for and 4096 reported, 16384 is stored.
void ModelClient::set_context_window(const std::string& model, ContextWindow window) {
    const std::string base = base_url();
    std::lock_guard lock(window_mu_);
    // Ollama reports the window a model was loaded with; what RUVO asks for on each request
    // is what the model gets.
    if (auto asked = native_windows_.find({base, model});
        asked != native_windows_.end() && from_ollama(window) && window.tokens < asked->second) {
        window.tokens = asked->second;
        window.source = "Ollama num_ctx";
    }
    windows_[{base, model}] = std::move(window);
}

void ModelClient::set_default_window(ContextWindow window) {
    std::lock_guard lock(window_mu_);
    default_window_ = std::move(window);
}

ContextWindow ModelClient::default_window() const {
    std::lock_guard lock(window_mu_);
    return default_window_;
}

void ModelClient::note_prompt_tokens(const std::string& model, std::size_t estimated,
                                     std::size_t counted) {
    // A zero on either side gives no usable ratio: the estimate is the divisor, and a count of 0
    // would make every later estimate 0.
    if (estimated == 0 || counted == 0) return;
    const double ratio = static_cast<double>(counted) / static_cast<double>(estimated);
    util::log_info(kTarget, "prompt tokens: server count against estimate",
                   {{"model", model},
                    {"estimated", std::to_string(estimated)},
                    {"counted", std::to_string(counted)}});
    std::lock_guard lock(window_mu_);
    // A measured value replaces the stored one outright, including a ratio raised after a refusal.
    // An estimate of 1000 against a count of 1250 gives 1.25.
    token_ratios_[model] = ratio;
}

double ModelClient::token_ratio(const std::string& model) const {
    std::lock_guard lock(window_mu_);
    auto it = token_ratios_.find(model);
    return it == token_ratios_.end() ? 1.0 : it->second;
}

// True only for the first call with a given key, since insert() reports whether the key was new.
// It locks window_mu_, so it must not be called with that mutex held.
bool ModelClient::first_time(const std::string& key) {
    std::lock_guard lock(window_mu_);
    return told_.insert(key).second;
}

// Runs one model outside the chain: no cooldown is set or cleared, and there is no second model to
// fall back on. Either `reply` or `error` is filled.
ModelAttempt ModelClient::try_model(const std::string& model,
                                    const std::vector<ChatMessage>& messages, const Json& tools) {
    ModelAttempt attempt;
    auto outcome = chat_once(model, messages, tools, &attempt.reached, ChatOptions{});
    if (outcome) {
        attempt.reply = std::move(*outcome);
    } else {
        attempt.error = outcome.error();
    }
    return attempt;
}

// Asks the vision chain about one image, sent inside the request as a data URL. `image_base64`
// must already be encoded and `mime` must match it, as both go into that URL unchanged.
util::Result<std::string> ModelClient::vision(const std::string& question, const std::string& mime,
                                              const std::string& image_base64) {
    Json text_part = {{"type", "text"}, {"text", question}};
    Json image_part = {{"type", "image_url"},
                       {"image_url", {{"url", "data:" + mime + ";base64," + image_base64}}}};
    Json message = {{"role", to_string(Role::User)},
                    {"content", Json::array({text_part, image_part})}};

    Json body = Json::object();
    // Set for each model in the loop below; the rest of the body is built once and shared by all
    // attempts.
    body["model"] = "";
    body["messages"] = Json::array({message});
    body["temperature"] = 0.2;
    body["max_tokens"] = 1024;
    // The reply is read whole by parse_completion(), which expects a single JSON document and not
    // a stream.
    body["stream"] = false;

    std::optional<util::Error> last_error;
    for (const std::string& model : chain_order(service().vision_models)) {
        body["model"] = model;
        util::Result<ModelReply> outcome = util::Error("");
        // The image is the point of the request: its parts are never flattened.
        if (auto resp = post_adapted(util::dump_json(body), /*keep_parts=*/true); !resp) {
            outcome = resp.error();
        } else if (resp->status >= 200 && resp->status <= 299) {
            outcome = parse_completion(resp->body, model);
        } else {
            outcome = status_error(model, *resp);
        }
        // A reply without text does not help here, so the next model is tried, but the service did
        // answer.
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
    // As in chat(), no recorded error means that the chain was empty.
    if (!last_error) return util::Error("no vision models configured");
    return *last_error;
}

}  // namespace ruvo::llm
