#pragma once
// A chat-completions reply read while the server writes it. Servers asked for a stream send
// server-sent events ("data: {chunk}" lines, then "data: [DONE]"); each chunk carries a piece
// of the text and pieces of tool calls (by index: the id and name once, the arguments in
// parts). A server that ignores the request answers with one ordinary JSON body instead;
// that form is recognised by its first byte and read whole at the end.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "llm/chat_message.hpp"
#include "util/result.hpp"

namespace ruvo::llm {

class StreamAssembler {
  public:
    using TextSink = std::function<void(std::string_view piece)>;

    explicit StreamAssembler(TextSink on_text = {}) : on_text_(std::move(on_text)) {}

    // Bytes of the body as they arrive, in any cut.
    void feed(std::string_view bytes);

    // The whole reply once the body has ended: from the events, or from the whole body when
    // the server did not stream.
    util::Result<ModelReply> finish(std::string_view whole_body, const std::string& model);

    bool streamed() const { return mode_ == Mode::Events; }
    // Text was passed to the sink.
    bool showed_text() const { return showed_text_; }

  private:
    enum class Mode { Unknown, Events, Whole };
    void take_line(std::string_view line);
    void take_chunk(const Json& chunk);

    TextSink on_text_;
    Mode mode_ = Mode::Unknown;
    std::string pending_;  // an unfinished line
    std::string data_;     // the data lines of the event being read
    bool done_ = false;
    bool showed_text_ = false;
    bool any_chunk_ = false;
    std::optional<std::string> error_;

    std::string content_;
    bool has_content_ = false;
    std::string served_model_;
    std::map<std::size_t, ToolCall> calls_;  // by the index the server gives
    std::optional<Usage> usage_;
};

}  // namespace ruvo::llm
