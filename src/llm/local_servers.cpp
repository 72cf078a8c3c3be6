/*
 * Finds a model server on this machine and decides which of its models to use for text and for
 * images. Server entries come from the built-in list or from parsed configuration text; the probe
 * asks them one at a time for their model list, extracts the names, sorts them into chains and
 * returns the first server that has a usable chat model. What a model can do is judged from its
 * name alone, by looking for known fragments, so no model is loaded or queried for it. The chosen
 * server's raw listing is kept with the result for later readers.
 */
#include "llm/local_servers.hpp"

#include <array>

#include "util/http_client.hpp"
#include "util/json_io.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::llm {
namespace {

constexpr const char* kTarget = "ruvo_llm";

// A plain substring search. The name must already be in lower case, since the words are and
// nothing is folded here.
bool contains_any(const std::string& lower, std::initializer_list<std::string_view> words) {
    for (auto w : words) {
        if (lower.find(w) != std::string::npos) return true;
    }
    return false;
}

// Embedding and reranking models do not chat, so choose_chains() uses this to drop them before any
// other test.
bool is_embedder(const std::string& lower) {
    return contains_any(lower, {"embed", "bge-", "rerank"});
}

bool says_tools(const std::string& lower) {
    return contains_any(lower, {"tool", "function", "hermes", "qwen2.5", "qwen3", "llama3.1",
                                "llama-3.1", "llama3.2", "llama-3.2", "llama3.3", "llama-3.3",
                                "mistral-nemo", "mistral-small", "command-r", "granite3"});
}

bool says_vision(const std::string& lower) {
    return contains_any(lower, {"vision", "-vl", "vl-", "vl:", "llava", "moondream", "minicpm-v",
                                "pixtral", "gemma3", "qwen2.5vl", "bakllava"});
}

}  // namespace

std::string LocalServer::base_url() const {
    // Only an IPv6 address contains a colon, and in a URL it needs brackets to keep its own colons
    // apart from the port's: host "::1" with port 8080 is written "[::1]:8080".
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/v1";
}

const std::vector<LocalServer>& usual_local_servers() {
    static const std::vector<LocalServer> servers = {{"Ollama", "127.0.0.1", 11434},
                                                     {"LM Studio", "127.0.0.1", 1234},
                                                     {"llama.cpp", "127.0.0.1", 8080},
                                                     {"vLLM", "127.0.0.1", 8000}};
    return servers;
}

util::Result<std::vector<LocalServer>> parse_local_servers(std::string_view text) {
    std::vector<LocalServer> out;
    for (const auto& piece : util::split(text, ',')) {
        std::string_view entry = util::trim(piece);
        // Empty pieces are skipped, so blank text gives an empty list and a trailing comma does no
        // harm.
        if (entry.empty()) continue;
        LocalServer s;
        std::string_view address = entry;
        if (auto eq = entry.find('='); eq != std::string_view::npos) {
            s.name = std::string(util::trim(entry.substr(0, eq)));
            address = util::trim(entry.substr(eq + 1));
        }
        // The last colon separates the port, because an IPv6 host has colons of its own. A colon
        // in first place means there is no host, which is refused too.
        const auto colon = address.rfind(':');
        if (colon == std::string_view::npos || colon == 0)
            return util::Error("local model server without host:port: " + std::string(entry));
        std::string_view host = address.substr(0, colon);
        // The host is stored bare because base_url() puts the brackets back; keeping them here
        // would double them.
        if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
        const std::string_view port = address.substr(colon + 1);
        int value = 0;
        for (char c : port) {
            // The range test comes before the next digit is added, so `value` never passes 655359
            // and a long run of digits cannot overflow. "70000" gets through the loop and is
            // refused below; "700001" is cut off at its last digit.
            if (c < '0' || c > '9' || value > 65535) {
                value = -1;
                break;
            }
            value = value * 10 + (c - '0');
        }
        // This also catches port 0, and the -1 that marks a bad character. One bad entry fails the
        // whole text, and no partial list is returned.
        if (port.empty() || value <= 0 || value > 65535)
            return util::Error("local model server with a bad port: " + std::string(entry));
        s.host = std::string(host);
        s.port = value;
        if (s.name.empty()) s.name = std::string(address);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::string> model_names_from_listing(std::string_view body) {
    std::vector<std::string> names;
    util::Json j = util::parse_json(body);
    if (!j.is_object()) return names;
    auto read = [&](const char* list, const char* key) {
        const util::Json* arr = util::json_member(j, list);
        if (arr == nullptr || !arr->is_array()) return;
        for (const auto& m : *arr) {
            auto n = util::json_string(m, key);
            if (n && !n->empty()) names.push_back(*n);
        }
    };
    read("data", "id");
    // The second shape is read only when the first gave no names, so a reply that carries both
    // does not list its models twice.
    if (names.empty()) read("models", "name");
    return names;
}

void choose_chains(FoundModels& found) {
    std::vector<std::string> tools_first;
    std::vector<std::string> others;
    std::vector<std::string> seeing;
    for (const auto& m : found.models) {
        const std::string lower = util::ascii_lower(m);
        // Names are compared in lower case but stored as the server wrote them, since requests
        // must use the server's spelling.
        if (is_embedder(lower)) continue;
        (says_tools(lower) ? tools_first : others).push_back(m);
        if (says_vision(lower)) seeing.push_back(m);
    }
    // Both groups keep the server's order. For "phi3", "qwen3", "llava" the text chain becomes
    // "qwen3", "phi3", "llava", and the vision chain is "llava" alone.
    found.text_chain = tools_first;
    found.text_chain.insert(found.text_chain.end(), others.begin(), others.end());
    found.vision_chain = seeing.empty() ? found.text_chain : seeing;
}

std::optional<FoundModels> probe_local_servers(const std::vector<LocalServer>& servers,
                                               ProbeTimeouts timeouts, std::stop_token stop) {
    util::HttpClient http(util::HttpOptions{.connect_timeout = timeouts.connect,
                                            .total_timeout = timeouts.total,
                                            .follow_redirects = false});
    for (const auto& server : servers) {
        // A stop ends the whole search with no result, even if later servers were never asked.
        if (stop.stop_requested()) return std::nullopt;
        util::HttpRequest req;
        req.url = server.base_url() + "/models";
        req.headers = {{"Accept", "application/json"}};
        auto resp = http.send(req, stop);
        // A server that is not running is the normal case here, so it is passed over without a log
        // line.
        if (!resp || resp->status < 200 || resp->status > 299) continue;
        FoundModels found{.server = server,
                          .models = model_names_from_listing(resp->body),
                          .listing = resp->body};
        choose_chains(found);
        // Answering is not enough: a server with no models, or with embedding models only, is
        // passed over in favour of the next.
        if (found.text_chain.empty()) {
            util::log_info(kTarget, "local model server lists no chat models",
                           {{"server", server.name}, {"base_url", server.base_url()}});
            continue;
        }
        return found;
    }
    return std::nullopt;
}

std::string found_models_message(const FoundModels& found) {
    std::string text = "🐾 No key needed: I found " + found.server.name +
                       " running on this computer (" + found.server.base_url() +
                       ") and will think with " + util::join(found.text_chain, ", then ");
    // Equal chains mean either that no name mentioned images or that the same models serve both,
    // so images are not mentioned separately.
    if (found.vision_chain != found.text_chain)
        text += " and look at images with " + util::join(found.vision_chain, ", then ");
    return text + ".";
}

}  // namespace ruvo::llm
