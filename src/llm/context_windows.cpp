/*
 * Finds how many tokens a model accepts by reading the JSON that different local servers publish
 * about it. The readers work only on a reply body: each parses the text, looks up the entry or
 * field that matters and passes JSON numbers through one shared check, so malformed JSON, an
 * unlisted model and an unusable number all end as an absent value. The probe does the network
 * work: it picks server kinds from the server's name, fetches each kind's endpoint, hands the body
 * to the matching reader and stops at the first answer. The refusal reader is separate and works
 * on an error body.
 */
#include "llm/context_windows.hpp"

#include <regex>
#include <vector>

#include "util/http_client.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

namespace ruvo::llm {
namespace {

using util::Json;

std::optional<std::size_t> count(const Json* v) {
    if (v == nullptr || !v->is_number_integer()) return std::nullopt;
    const auto n = v->get<long long>();
    if (n <= 0) return std::nullopt;
    return static_cast<std::size_t>(n);
}

// The element of `list` (an array member of `body`) whose `key` names `model`.
const Json* entry_for(const Json& body, const char* list, std::initializer_list<const char*> keys,
                      const std::string& model) {
    // The returned pointer points into `body`, so the caller must keep the parsed document alive
    // while using it. A body that is not an object, such as a failed parse, gives nullptr here.
    const Json* arr = body.is_object() ? util::json_member(body, list) : nullptr;
    if (arr == nullptr || !arr->is_array()) return nullptr;
    for (const auto& m : *arr) {
        for (const char* key : keys) {
            // The match is exact and case-sensitive, and the first element that matches under one
            // of the keys wins.
            if (util::json_string(m, key) == model) return &m;
        }
    }
    return nullptr;
}

// The servers' own endpoints sit beside "/v1", not under it, so the suffix that base_url() adds is
// cut off again.
std::string root_of(const LocalServer& server) {
    std::string base = server.base_url();
    if (base.ends_with("/v1")) base.resize(base.size() - 3);
    return base;
}

enum class Kind { Ollama, LmStudio, LlamaCpp, Vllm };

std::vector<Kind> kinds_for(const std::string& name) {
    const std::string lower = util::ascii_lower(name);
    // The order for a name that tells nothing. vLLM comes first because it needs no request, only
    // the listing already in hand. Ollama comes last because its branch of the probe answers with
    // a default window as soon as /api/show succeeds, which would hide the kinds after it.
    const std::vector<Kind> all = {Kind::Vllm, Kind::LmStudio, Kind::LlamaCpp, Kind::Ollama};
    Kind first;
    // "ollama" has to be tested before "llama", which it contains; in the other order an Ollama
    // server would be taken for llama.cpp.
    if (lower.find("ollama") != std::string::npos) {
        first = Kind::Ollama;
    } else if (lower.find("lm studio") != std::string::npos ||
               lower.find("lmstudio") != std::string::npos) {
        first = Kind::LmStudio;
    } else if (lower.find("vllm") != std::string::npos) {
        first = Kind::Vllm;
    } else if (lower.find("llama") != std::string::npos) {
        first = Kind::LlamaCpp;
    } else {
        return all;
    }
    // A recognised name gives that one kind; the others are not tried after it.
    return {first};
}

// The model's key and value cache per token of window, from the fields of its architecture:
// "<arch>.block_count", "<arch>.attention.head_count_kv", and the key and value widths (given,
// or the embedding width shared out among the attention heads). 16-bit entries, Ollama's
// default.
std::size_t kv_bytes_per_token(const Json& info) {
    // The architecture's name is the prefix of the other keys: "llama" leads to
    // "llama.block_count". Without it none of them can be looked up, and 0 means unknown.
    const std::string arch = util::json_string(info, "general.architecture", "");
    if (arch.empty()) return 0;
    auto field = [&](const std::string& name) {
        return count(util::json_member(info, arch + "." + name)).value_or(0);
    };
    const std::size_t layers = field("block_count");
    const std::size_t heads = field("attention.head_count");
    std::size_t kv_heads = field("attention.head_count_kv");
    // A model that gives no separate count of key and value heads is counted as having one for
    // each attention head.
    if (kv_heads == 0) kv_heads = heads;
    std::size_t key = field("attention.key_length");
    std::size_t value = field("attention.value_length");
    // Only a missing width is derived, and the check on `heads` prevents a division by zero. An
    // embedding width of 4096 over 32 heads gives 128.
    if ((key == 0 || value == 0) && heads > 0) {
        const std::size_t width = field("embedding_length") / heads;
        if (key == 0) key = width;
        if (value == 0) value = width;
    }
    if (layers == 0 || kv_heads == 0 || key == 0 || value == 0) return 0;
    // With 32 layers, 8 key-value heads and widths of 128 each this is 32 * 8 * 256 * 2 = 131072
    // bytes, or 128 KiB for each token of window.
    return layers * kv_heads * (key + value) * 2;
}

}  // namespace

std::optional<std::size_t> window_from_model_list(std::string_view body, const std::string& model) {
    const Json j = util::parse_json(body);
    const Json* m = entry_for(j, "data", {"id"}, model);
    return m ? count(util::json_member(*m, "max_model_len")) : std::nullopt;
}

std::optional<std::size_t> window_from_lm_studio(std::string_view body, const std::string& model) {
    const Json j = util::parse_json(body);
    const Json* m = entry_for(j, "data", {"id"}, model);
    if (m == nullptr) return std::nullopt;
    // A loaded model runs with the window it was loaded with, often less than its maximum.
    if (auto loaded = count(util::json_member(*m, "loaded_context_length"))) return loaded;
    // Reached when the entry has no usable loaded length, for instance because the model is not
    // loaded yet.
    return count(util::json_member(*m, "max_context_length"));
}

std::optional<std::size_t> window_from_llama_props(std::string_view body) {
    const Json j = util::parse_json(body);
    if (!j.is_object()) return std::nullopt;
    // The window in the generation settings is preferred; the top-level `n_ctx` is read only when
    // that one is missing or unusable.
    if (const Json* g = util::json_member(j, "default_generation_settings"); g && g->is_object()) {
        if (auto n = count(util::json_member(*g, "n_ctx"))) return n;
    }
    return count(util::json_member(j, "n_ctx"));
}

std::optional<std::size_t> window_from_ollama_ps(std::string_view body, const std::string& model) {
    const Json j = util::parse_json(body);
    const Json* m = entry_for(j, "models", {"name", "model"}, model);
    // Ollama lists a model asked for without a tag under the tag "latest", so "mistral" is looked
    // up again as "mistral:latest". A name that already has a colon is not extended.
    if (m == nullptr && model.find(':') == std::string::npos)
        m = entry_for(j, "models", {"name", "model"}, model + ":latest");
    return m ? count(util::json_member(*m, "context_length")) : std::nullopt;
}

OllamaShow window_from_ollama_show(std::string_view body) {
    OllamaShow out;
    const Json j = util::parse_json(body);
    if (!j.is_object()) return out;
    if (const Json* info = util::json_member(j, "model_info"); info && info->is_object()) {
        for (const auto& [key, value] : info->items()) {
            // Matching on the ending finds the key whatever the architecture's prefix is, so this
            // works even when "general.architecture" is missing.
            if (key.ends_with(".context_length")) out.trained = count(&value);
        }
        out.kv_bytes_per_token = kv_bytes_per_token(*info);
    }
    // "parameters" is the Modelfile's PARAMETER lines: "num_ctx                        8192".
    if (auto params = util::json_string(j, "parameters")) {
        for (const auto& line : util::split(*params, '\n')) {
            // Splitting on single spaces leaves empty words between the name and its padded value,
            // which is why only the first and last words are used.
            const auto words = util::split(std::string(util::trim(line)), ' ');
            if (words.size() >= 2 && words.front() == "num_ctx") {
                const std::string last(util::trim(words.back()));
                // Digits only, and at most nine of them, so std::stoul can neither throw nor
                // overflow. If the parameter appears on several lines, the last valid one stays.
                if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos &&
                    last.size() < 10)
                    out.configured = static_cast<std::size_t>(std::stoul(last));
            }
        }
    }
    return out;
}

std::optional<std::size_t> window_from_refusal(std::string_view body) {
    const Json j = util::parse_json(body);
    if (j.is_object()) {
        // llama.cpp's server: {"error":{"type":"exceed_context_size_error","n_ctx":4096,…}}
        const Json* err = util::json_member(j, "error");
        if (err != nullptr && err->is_object()) {
            if (auto n = count(util::json_member(*err, "n_ctx"))) return n;
        }
    }
    // The wordings of the common servers: "maximum context length is 4096 tokens",
    // "exceed context window of 4096", "context length of 4096", "max_model_len (4096)",
    // "exceeds the available context size (4096 tokens)".
    static const std::regex pattern(
        R"((?:maximum context length is|context window of|context length of|context size (?:of|\()|max_model_len\s*\(?|n_ctx\s*[=:]?)\s*(\d{3,8}))",
        std::regex::icase);
    // Only the first 4096 bytes are searched, which bounds the regex work on a long error page.
    const std::string text(body.substr(0, 4096));
    std::smatch m;
    if (!std::regex_search(text, m, pattern)) return std::nullopt;
    // The group holds three to eight digits, so the conversion always fits. "maximum context
    // length is 4096 tokens" gives 4096.
    return static_cast<std::size_t>(std::stoul(m[1].str()));
}

std::optional<ContextWindow> probe_context_window(const LocalServer& server,
                                                  const std::string& model,
                                                  std::string_view listing, ProbeTimeouts timeouts,
                                                  std::stop_token stop) {
    util::HttpClient http(util::HttpOptions{.connect_timeout = timeouts.connect,
                                            .total_timeout = timeouts.total,
                                            .follow_redirects = false});
    auto fetch = [&](const std::string& url,
                     const std::string& body) -> std::optional<std::string> {
        util::HttpRequest req;
        // The body decides the method: an empty one makes a GET, any other a JSON POST.
        req.method = body.empty() ? "GET" : "POST";
        req.url = url;
        req.headers = {{"Accept", "application/json"}};
        if (!body.empty()) {
            req.headers.emplace_back("Content-Type", "application/json");
            req.body = body;
        }
        auto resp = http.send(req, stop);
        // A transport failure and a status outside 200 to 299 look the same to the caller: this
        // endpoint has no answer, and the probe goes on.
        if (!resp || resp->status < 200 || resp->status > 299) return std::nullopt;
        return resp->body;
    };
    const std::string root = root_of(server);
    for (Kind kind : kinds_for(server.name)) {
        if (stop.stop_requested()) return std::nullopt;
        switch (kind) {
            case Kind::Vllm:
                // The window is part of the model list the caller already fetched, so this kind
                // costs no request.
                if (auto n = window_from_model_list(listing, model))
                    return ContextWindow{.tokens = *n, .source = "vLLM /v1/models"};
                break;
            case Kind::LmStudio:
                if (auto body = fetch(root + "/api/v0/models", "")) {
                    if (auto n = window_from_lm_studio(*body, model))
                        return ContextWindow{.tokens = *n, .source = "LM Studio /api/v0/models"};
                }
                break;
            case Kind::LlamaCpp:
                if (auto body = fetch(root + "/props", "")) {
                    if (auto n = window_from_llama_props(*body))
                        return ContextWindow{.tokens = *n, .source = "llama.cpp /props"};
                }
                break;
            case Kind::Ollama: {
                auto shown = fetch(root + "/api/show", Json{{"model", model}}.dump());
                // Without a reply from /api/show there is no sign of Ollama here, and not even the
                // default may be claimed.
                if (!shown) break;
                const OllamaShow show = window_from_ollama_show(*shown);
                ContextWindow w{.tokens = kOllamaDefaultWindow,
                                .source = "Ollama default",
                                .trained_tokens = show.trained.value_or(0),
                                .kv_bytes_per_token = show.kv_bytes_per_token};
                // Three sources in rising priority: the default, then the model's own num_ctx,
                // then the window of the model as loaded now. Each step overwrites tokens and
                // source together so that they keep describing the same answer.
                if (show.configured) {
                    w.tokens = *show.configured;
                    w.source = "Ollama /api/show";
                }
                if (auto ps = fetch(root + "/api/ps", "")) {
                    if (auto loaded = window_from_ollama_ps(*ps, model)) {
                        w.tokens = *loaded;
                        w.source = "Ollama /api/ps";
                    }
                }
                // This branch returns even when only the default is known, so the caller must look
                // at `source` to tell a reported window from an assumed one.
                return w;
            }
        }
    }
    return std::nullopt;
}

}  // namespace ruvo::llm
