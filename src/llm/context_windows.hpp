#pragma once
// How much a model takes in one request, read from the server that runs it. Each kind of
// local server says it in its own place: LM Studio in /api/v0/models, llama.cpp's server in
// /props, vLLM as `max_model_len` in its model list, Ollama in /api/ps for a loaded model and
// /api/show for what the model was trained for. Any server may also name its window when it
// refuses a prompt that is too long.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "llm/local_servers.hpp"

namespace ruvo::llm {

// Prompt and reply together, in the server's tokens, and who said so.
struct ContextWindow {
    std::size_t tokens = 0;
    // "llama.cpp /props", "Ollama /api/ps", "RUVO_CONTEXT_TOKENS", …: the kind of server and
    // where it said so, whatever name the server was given.
    std::string source;
    // What the model was trained for, when the server says (Ollama can be asked for more).
    std::size_t trained_tokens = 0;
    // What one token of window costs in memory (the model's key and value cache), when the
    // server describes the model.
    std::size_t kv_bytes_per_token = 0;
    bool operator==(const ContextWindow&) const = default;
};

// Ollama gives a model this window unless told otherwise (OLLAMA_CONTEXT_LENGTH, or a
// num_ctx in its Modelfile) on machines without a large GPU.
inline constexpr std::size_t kOllamaDefaultWindow = 4096;

// The readers of each server's reply; nullopt when the reply does not say.
std::optional<std::size_t> window_from_model_list(std::string_view body, const std::string& model);
std::optional<std::size_t> window_from_lm_studio(std::string_view body, const std::string& model);
std::optional<std::size_t> window_from_llama_props(std::string_view body);
// /api/ps: the window of `model` while it is loaded.
std::optional<std::size_t> window_from_ollama_ps(std::string_view body, const std::string& model);
// /api/show: {num_ctx set in its parameters, trained context length}.
struct OllamaShow {
    std::optional<std::size_t> configured;
    std::optional<std::size_t> trained;
    // The cache a token of window takes: layers × key-value heads × (key + value width) × 2
    // bytes; 0 when model_info does not say.
    std::size_t kv_bytes_per_token = 0;
};
OllamaShow window_from_ollama_show(std::string_view body);
// The window named in a refusal of a prompt that was too long.
std::optional<std::size_t> window_from_refusal(std::string_view body);

// Asks `server` for the window of `model`; `listing` is the body of its /v1/models reply.
// Servers named after a known kind are asked in that kind's way first; any other is tried in
// each way in turn.
std::optional<ContextWindow> probe_context_window(const LocalServer& server,
                                                  const std::string& model,
                                                  std::string_view listing,
                                                  ProbeTimeouts timeouts = {},
                                                  std::stop_token stop = {});

}  // namespace ruvo::llm
