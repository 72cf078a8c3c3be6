#pragma once
// Ollama's own chat endpoint (/api/chat). Its OpenAI-compatible endpoint runs every model with
// the server's default window (4,096 tokens on most machines) and cuts a longer prompt without
// a word; only the native endpoint takes a window per request (`options.num_ctx`). When RUVO
// needs more room than the default and the machine has the memory, the model's requests go
// there instead: the same conversation and tools, written the native way, and a reply streamed
// as one JSON object per line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_message.hpp"
#include "llm/context_windows.hpp"
#include "util/result.hpp"

namespace ruvo::llm {

// The native request for a chat-completions request body: messages with their images and tool
// calls in Ollama's form, the same tools, `num_ctx` and the reply budget as options, streamed.
Json ollama_chat_body(const Json& completions_body, std::size_t num_ctx);

// A native reply read while the server writes it: one JSON object per line, text in
// `message.content`, whole tool calls in `message.tool_calls`, the counts on the last line
// (`done`). A reply sent whole (one object) is read the same way.
class OllamaReplyReader {
  public:
    using TextSink = std::function<void(std::string_view piece)>;

    explicit OllamaReplyReader(TextSink on_text = {}) : on_text_(std::move(on_text)) {}

    void feed(std::string_view bytes);
    util::Result<ModelReply> finish(const std::string& model);
    bool showed_text() const { return showed_text_; }

  private:
    void take_line(std::string_view line);

    TextSink on_text_;
    std::string pending_;
    bool showed_text_ = false;
    bool any_line_ = false;
    bool done_ = false;
    std::optional<std::string> error_;
    std::string content_;
    std::string served_model_;
    std::vector<ToolCall> calls_;
    std::optional<Usage> usage_;
};

// What the machine can spare for a model's window: the memory available now, less a reserve
// for everything else.
struct WindowRoom {
    std::optional<std::uint64_t> available_bytes;
};

// Why a larger window was or was not asked for.
struct WindowWish {
    std::optional<std::size_t> tokens;  // the window to ask for; nullopt: stay
    std::string reason;                 // when staying: in plain words, for the log
};

// The window to ask Ollama for when a request needs `needed` tokens and the model now runs
// with `current`: the next power of two from 8,192 up that holds the request, no more than the
// model was trained for, and only when its cache (current.kv_bytes_per_token, or a cautious
// guess when the server did not say) fits in half of the memory available.
WindowWish ollama_window_wish(std::size_t needed, const ContextWindow& current, WindowRoom room);

}  // namespace ruvo::llm
