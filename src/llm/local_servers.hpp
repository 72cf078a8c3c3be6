#pragma once
// Model servers on this machine that speak the chat-completions protocol, found without any
// setup: the usual ones are asked for their models, and the first that answers lends its
// models to the text and vision chains.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ruvo::llm {

struct LocalServer {
    std::string name;  // "Ollama"
    std::string host;  // "127.0.0.1"
    int port = 0;

    std::string base_url() const;  // http://host:port/v1
    bool operator==(const LocalServer&) const = default;
};

// Ollama 11434, LM Studio 1234, llama.cpp 8080, vLLM 8000, all on 127.0.0.1, in that order.
const std::vector<LocalServer>& usual_local_servers();

// "Name=host:port" entries separated by commas ("Ollama=127.0.0.1:11434,vLLM=127.0.0.1:8000");
// an entry without "Name=" is named after its address. Blank text: no servers. An entry that
// does not parse is an error naming it.
util::Result<std::vector<LocalServer>> parse_local_servers(std::string_view text);

struct FoundModels {
    LocalServer server;
    std::vector<std::string> models;        // as listed by the server
    std::vector<std::string> text_chain;    // tool-capable names first, embedders left out
    std::vector<std::string> vision_chain;  // names that say they see; else the text chain
    std::string listing;                    // the server's /v1/models reply
};

// The chains for a server's models: names that say they take tools first (configured order
// otherwise); for vision, names that say they take images. Embedding models are left out.
void choose_chains(FoundModels& found);

struct ProbeTimeouts {
    std::chrono::milliseconds connect{500};
    std::chrono::milliseconds total{2000};
};

// Asks each server in turn for GET /v1/models and returns the first that lists at least one
// model; nullopt when none does.
std::optional<FoundModels> probe_local_servers(const std::vector<LocalServer>& servers,
                                               ProbeTimeouts timeouts = {},
                                               std::stop_token stop = {});

// The model names of a /v1/models reply ({"data":[{"id":…}]}, or Ollama's {"models":[{"name"}]}).
std::vector<std::string> model_names_from_listing(std::string_view body);

// What the chat says about the choice.
std::string found_models_message(const FoundModels& found);

}  // namespace ruvo::llm
