/*
 * Carries the model's message list from disk through each turn and back, shrinking it on the way,
 * and keeps a separate locked list of the lines shown to the user. Loading puts stored messages
 * behind a fresh system message, fills the display history, then repairs tool calls and drops old
 * exchanges. Trimming and cutting share one byte-based token estimate. Message 0 is never trimmed,
 * dropped or saved, so the loops that do this start at index 1. No function here returns a disk
 * error to its caller.
 */
#include "agent/conversation.hpp"

#include <algorithm>
#include <chrono>

#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::agent {
namespace {

namespace fs = std::filesystem;
using llm::ChatMessage;

// The gap to kTrimKeepChars leaves room for kTrimMarker: 600 single-byte characters plus the
// marker stay under 700 bytes, so a trimmed ASCII output is passed over on later turns.
constexpr std::size_t kTrimAbove = 700;  // tool outputs up to this many bytes stay whole
constexpr std::size_t kTrimKeepChars = 600;

// Puts conversation.json into the archive as chat-<now ms>.json: moved, or copied when `keep`.
void archive_conversation_file(const fs::path& data_dir, bool keep) {
    std::error_code ec;
    fs::create_directories(archive_dir(data_dir), ec);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const fs::path target = archive_dir(data_dir) / ("chat-" + std::to_string(ms) + ".json");
    if (keep) {
        fs::copy_file(conversation_path(data_dir), target, fs::copy_options::overwrite_existing,
                      ec);
    } else {
        fs::rename(conversation_path(data_dir), target, ec);
    }
    if (ec) {
        util::log_warn("ruvo_agent", "could not archive the conversation",
                       {{"error", ec.message()}});
    }
}

}  // namespace

void DisplayHistory::append(llm::Role role, std::string content) {
    std::lock_guard lock(mu_);
    entries_.push_back(HistoryEntry{role, std::move(content)});
}

void DisplayHistory::clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
}

std::vector<HistoryEntry> DisplayHistory::entries() const {
    std::lock_guard lock(mu_);
    return entries_;
}

util::Json DisplayHistory::to_json() const {
    // entries() locks and copies, so the JSON is built with mu_ released. Locking here as well
    // would take a non-recursive mutex twice on one thread.
    auto copy = entries();
    util::Json arr = util::Json::array();
    for (const auto& e : copy) {
        util::Json j = util::Json::object();
        j["role"] = llm::to_string(e.role);
        j["content"] = e.content;
        arr.push_back(std::move(j));
    }
    return arr;
}

// Tool names are not counted. With 100 bytes of content and one call with 50 bytes of arguments,
// the result is 8 + 25 + 12 + 12 = 57.
std::size_t estimate_tokens(const ChatMessage& m) {
    std::size_t n = 8;
    if (m.content) n += m.content->size() / 4;
    if (m.tool_calls) {
        for (const auto& c : *m.tool_calls) n += 12 + c.function.arguments.size() / 4;
    }
    return n;
}

std::size_t estimate_tokens(const std::vector<ChatMessage>& messages) {
    std::size_t total = 0;
    for (const auto& m : messages) total += estimate_tokens(m);
    return total;
}

fs::path conversation_path(const fs::path& data_dir) {
    return data_dir / "conversation.json";
}
fs::path archive_dir(const fs::path& data_dir) {
    return data_dir / "conversations";
}

void answer_every_call(std::vector<ChatMessage>& conversation) {
    for (std::size_t i = 0; i < conversation.size(); ++i) {
        if (conversation[i].role != llm::Role::Assistant || !conversation[i].tool_calls) continue;
        std::vector<std::pair<std::string, std::string>> open;  // id, tool name
        for (auto& call : *conversation[i].tool_calls) {
            if (util::parse_json(call.function.arguments).is_discarded())
                call.function.arguments = "{}";
            open.emplace_back(call.id, call.function.name);
        }
        // Only the unbroken run of tool messages right after the assistant message counts as
        // answers. Missing ones are inserted where that run ends, behind those already there.
        std::size_t j = i + 1;
        for (; j < conversation.size() && conversation[j].role == llm::Role::Tool; ++j) {
            std::erase_if(open,
                          [&](const auto& c) { return c.first == conversation[j].tool_call_id; });
        }
        std::vector<ChatMessage> answers;
        for (const auto& [id, name] : open)
            answers.push_back(ChatMessage::tool(kCallNotRun, id, name));
        conversation.insert(conversation.begin() + static_cast<std::ptrdiff_t>(j), answers.begin(),
                            answers.end());
        // The loop's ++i then lands just past the answers. With the assistant at 3, one answer at
        // 4 and one missing, j is 5, i becomes 5 and the walk goes on at 6.
        i = j + answers.size() - 1;  // past the tool messages
    }
}

std::vector<ChatMessage> load_conversation(const fs::path& data_dir,
                                           const std::string& system_prompt,
                                           DisplayHistory& history) {
    std::vector<ChatMessage> conversation{ChatMessage::system(system_prompt)};
    std::error_code size_ec;
    const auto file_bytes = fs::file_size(conversation_path(data_dir), size_ec);
    if (!size_ec && file_bytes > kMaxConversationFileBytes) {
        util::log_warn("ruvo_agent", "conversation file too large to carry over; archived",
                       {{"bytes", std::to_string(file_bytes)}});
        archive_conversation_file(data_dir, /*keep=*/false);
        return conversation;
    }
    auto json = util::read_json_file(conversation_path(data_dir));
    if (!json || !json->is_array()) {
        util::set_aside_corrupt(conversation_path(data_dir), "ruvo_agent");
        return conversation;
    }
    // Kept apart from conversation until all entries parse, so one invalid message late in the
    // file drops the whole load and leaves history untouched.
    std::vector<ChatMessage> loaded;
    loaded.reserve(json->size());
    for (const auto& el : *json) {
        auto m = llm::message_from_json(el);
        if (!m) {
            util::log_warn("ruvo_agent", "conversation file holds an invalid message",
                           {{"error", m.error().message}});
            util::set_aside_corrupt(conversation_path(data_dir), "ruvo_agent");
            return conversation;
        }
        if (m->role == llm::Role::System) continue;  // per-turn notes are never carried over
        loaded.push_back(std::move(*m));
    }
    bool left_behind = false;
    for (auto& m : loaded) {
        if (m.content && m.content->size() > kCarriedMessageBytes) {
            *m.content = util::take_chars(*m.content, kCarriedMessageChars) + kCarryMarker;
            left_behind = true;
        }
        if (m.tool_calls) {
            for (auto& call : *m.tool_calls) {
                if (call.function.arguments.size() > kCarriedMessageBytes) {
                    // JSON text cut short would no longer parse, so the arguments are replaced
                    // whole.
                    call.function.arguments = "{}";
                    left_behind = true;
                }
            }
        }
    }
    if (left_behind) {
        util::log_warn("ruvo_agent", "long messages cut at load; the full file is archived");
        // Must happen before the next save_conversation, which overwrites the file with the
        // shortened messages.
        archive_conversation_file(data_dir, /*keep=*/true);
    }
    // Runs before cut_after_turn, so the user still sees lines that the model's list then drops,
    // and before the messages are moved out of loaded.
    for (const auto& m : loaded) {
        if ((m.role == llm::Role::User || m.role == llm::Role::Assistant) && m.content &&
            !util::trim(*m.content).empty()) {
            history.append(m.role, *m.content);
        }
    }
    conversation.insert(conversation.end(), std::make_move_iterator(loaded.begin()),
                        std::make_move_iterator(loaded.end()));
    answer_every_call(conversation);  // files written before every call was answered
    cut_after_turn(conversation);
    return conversation;
}

void save_conversation(const fs::path& data_dir, const std::vector<ChatMessage>& conversation) {
    util::Json arr = util::Json::array();
    for (std::size_t i = 1; i < conversation.size(); ++i) {
        if (conversation[i].role == llm::Role::System) continue;
        arr.push_back(llm::to_json(conversation[i]));
    }
    if (auto r = util::write_file_atomic_private(conversation_path(data_dir), util::dump_json(arr));
        !r) {
        util::log_warn("ruvo_agent", "could not save the conversation",
                       {{"error", r.error().full()}});
    }
}

void trim_for_turn(std::vector<ChatMessage>& conversation) {
    const std::size_t total = estimate_tokens(conversation);
    if (total <= kTurnTokenLimit) return;
    std::size_t excess = total - kTurnTokenLimit;
    // With 13 messages or fewer, nothing lies between the system message and the last 12, and
    // below 12 the next subtraction would wrap. With 14, end is 2 and only message 1 can be
    // trimmed.
    if (conversation.size() <= kTurnKeepLast + 1) return;
    const std::size_t end = conversation.size() - kTurnKeepLast;
    for (std::size_t i = 1; i < end && excess > 0; ++i) {
        ChatMessage& m = conversation[i];
        if (m.role != llm::Role::Tool || !m.content || m.content->size() <= kTrimAbove) continue;
        std::string cut = util::take_chars(*m.content, kTrimKeepChars) + kTrimMarker;
        // An output already cut (multi-byte text can stay above the byte threshold) would
        // not shrink again; counting it would stop the walk before the real excess is gone.
        if (cut == *m.content) continue;
        // Savings are counted down to 700 bytes, not to the real length of the cut. A 2700-byte
        // ASCII output counts as 500 tokens, slightly less than it really frees.
        const std::size_t saved = (m.content->size() - kTrimAbove) / 4;
        excess = excess > saved ? excess - saved : 0;
        m.content = std::move(cut);
    }
}

void cut_after_turn(std::vector<ChatMessage>& conversation) {
    const std::size_t n = conversation.size();
    if (n == 0) return;
    std::vector<std::size_t> suffix(n + 1, 0);  // suffix[i]: estimate of messages i..n-1
    for (std::size_t i = n; i-- > 0;) suffix[i] = suffix[i + 1] + estimate_tokens(conversation[i]);
    if (n <= kCutMaxMessages && suffix[0] <= kCutTokenLimit) return;

    const std::size_t head = suffix[0] - suffix[1];
    std::size_t pos = 0;  // 0: none found
    // The earliest user message within both limits wins, which keeps the most history. With 50
    // short messages, 1 + (50 - i) <= 40 needs i >= 11, so the first user message from 11 on is
    // chosen.
    for (std::size_t i = 1; i < n; ++i) {
        if (conversation[i].role != llm::Role::User) continue;
        if (1 + (n - i) <= kCutMaxMessages && head + suffix[i] <= kCutTokenLimit) {
            pos = i;
            break;
        }
    }
    // No user message fits, so the newest one is taken even though the kept part stays above a
    // limit.
    if (pos == 0) {
        for (std::size_t i = n; i-- > 1;) {
            if (conversation[i].role == llm::Role::User) {
                pos = i;
                break;
            }
        }
    }
    // 0 means no user message was found, and 1 means nothing lies between it and the system
    // message; either way there is nothing to drop.
    if (pos < 2) return;
    conversation.erase(conversation.begin() + 1,
                       conversation.begin() + static_cast<std::ptrdiff_t>(pos));
}

void new_chat(const fs::path& data_dir, std::vector<ChatMessage>& conversation,
              DisplayHistory& history, const util::Clock& clock) {
    const fs::path current = conversation_path(data_dir);
    std::error_code ec;
    if (fs::exists(current, ec)) {
        fs::create_directories(archive_dir(data_dir), ec);
        const fs::path target =
            archive_dir(data_dir) / ("chat-" + std::to_string(clock.now_ms()) + ".json");
        fs::rename(current, target, ec);
        if (ec) {
            util::log_warn("ruvo_agent", "could not archive the conversation",
                           {{"error", ec.message()}});
        }
    }
    if (conversation.size() > 1) conversation.erase(conversation.begin() + 1, conversation.end());
    history.clear();
    // With only the system message left this writes [], so the next load finds a valid empty chat.
    save_conversation(data_dir, conversation);
}

}  // namespace ruvo::agent
