#pragma once
// The chat conversation in its two forms and the rules that keep it small enough for the model.
//
// - The model conversation: ChatMessage list owned by the agent worker alone (no lock);
//   element 0 is always the system prompt. Stored as conversation.json in the data directory,
//   compact, without element 0 and without any other system message.
// - The displayed history: the user/assistant lines the chat panel shows, shared with the
//   command surface behind its own mutex.
//
// The worker's calls, in order of a turn:
//   load_conversation() once at start;
//   trim_for_turn() before every model call;
//   cut_after_turn() then save_conversation() after every chat turn;
//   new_chat() for the new-chat job.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "llm/chat_message.hpp"
#include "util/clock.hpp"
#include "util/json_io.hpp"

namespace ruvo::agent {

struct HistoryEntry {
    llm::Role role = llm::Role::User;  // User or Assistant
    std::string content;

    bool operator==(const HistoryEntry&) const = default;
};

// The displayed chat lines; no size limit. Safe to use from any thread.
class DisplayHistory {
  public:
    void append(llm::Role role, std::string content);
    void clear();
    std::vector<HistoryEntry> entries() const;
    // The `ruvo_get_history` reply: [{role, content}, ...] in order.
    util::Json to_json() const;

  private:
    mutable std::mutex mu_;
    std::vector<HistoryEntry> entries_;
};

inline constexpr std::size_t kTurnTokenLimit = 24000;
inline constexpr std::size_t kTurnKeepLast = 12;
inline constexpr std::size_t kCutMaxMessages = 40;
inline constexpr std::size_t kCutTokenLimit = 16000;
inline constexpr const char* kTrimMarker = "\n\u2026[older tool output trimmed to save context]";

// What a new session carries over from conversation.json. A larger file is archived unread
// (conversations/chat-<ms>.json) and the chat starts empty; a message over kCarriedMessageBytes
// is cut to its first kCarriedMessageChars characters plus the marker, and a longer tool-call
// argument text becomes {}. Whenever anything is left behind, the file as it was is archived
// too, so nothing is lost.
inline constexpr std::uintmax_t kMaxConversationFileBytes = 16u << 20;
inline constexpr std::size_t kCarriedMessageBytes = 32u << 10;
inline constexpr std::size_t kCarriedMessageChars = 8000;
inline constexpr const char* kCarryMarker = "\n\u2026[cut: too long to carry into a new session]";

// 8, plus content bytes / 4, plus 12 + arguments bytes / 4 per tool call (divisions truncate).
std::size_t estimate_tokens(const llm::ChatMessage& m);
std::size_t estimate_tokens(const std::vector<llm::ChatMessage>& messages);

std::filesystem::path conversation_path(const std::filesystem::path& data_dir);
std::filesystem::path archive_dir(const std::filesystem::path& data_dir);

// A fresh system message with `system_prompt`, then the stored messages minus any system
// message, within the bounds above and cut like after a turn (whole old exchanges dropped).
// A missing or invalid file gives the system message alone. The user and assistant lines with
// non-blank content are appended to `history`.
std::vector<llm::ChatMessage> load_conversation(const std::filesystem::path& data_dir,
                                                const std::string& system_prompt,
                                                DisplayHistory& history);

// Writes conversation.json whole; failures are logged and otherwise ignored.
void save_conversation(const std::filesystem::path& data_dir,
                       const std::vector<llm::ChatMessage>& conversation);

// The answer of a tool call that never ran (the turn was stopped before it).
inline constexpr const char* kCallNotRun =
    "Cancelled: the user stopped the task before this call ran.";

// Makes a conversation one that validating model services accept: every assistant tool call
// is followed by its tool message (a missing one gets kCallNotRun) and argument text that is
// not JSON becomes {}.
void answer_every_call(std::vector<llm::ChatMessage>& conversation);

// Before a model call: above 24000 estimated tokens, shortens old tool outputs (over 700
// bytes, outside the last 12 messages, oldest first) to their first 600 characters plus the
// trim marker until the excess is worked off.
void trim_for_turn(std::vector<llm::ChatMessage>& conversation);

// After a chat turn: above 40 messages or 16000 estimated tokens, drops whole old exchanges
// so that the kept part starts at a user message; the newest user message and what follows
// it always stay.
void cut_after_turn(std::vector<llm::ChatMessage>& conversation);

// Archives conversation.json as conversations/chat-{now ms}.json (when it exists), keeps
// only the system message, clears `history` and saves (an empty array).
void new_chat(const std::filesystem::path& data_dir, std::vector<llm::ChatMessage>& conversation,
              DisplayHistory& history, const util::Clock& clock);

}  // namespace ruvo::agent
