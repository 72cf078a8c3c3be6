#pragma once
// The Telegram poller: long-polls the Bot API, pairs with the chat that sends the pairing code,
// turns that chat's texts into agent jobs and its Allow/Deny presses into approval answers.
// Only the bound chat is ever obeyed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "telegram/telegram_bridge.hpp"
#include "util/clock.hpp"

namespace ruvo::telegram {

inline constexpr std::chrono::milliseconds kIdleRetry{3'000};       // bridge off or no token
inline constexpr std::chrono::milliseconds kTransportRetry{5'000};  // no connection, time-out
inline constexpr std::chrono::milliseconds kNotJsonRetry{3'000};
inline constexpr std::chrono::milliseconds kNoResultRetry{2'000};  // rejected token, conflict

// How the poller reaches the rest of the program.
struct PollerHooks {
    std::function<bool(std::string text)> queue_chat;  // a task for the agent
    std::function<bool()> queue_new_chat;              // /new
    // Hands a button answer to the waiting approval; false when none is open for the id.
    std::function<bool(const std::string& id, bool approved)> answer_approval;
};

class TelegramPoller {
  public:
    TelegramPoller(std::shared_ptr<TelegramBridge> bridge, PollerHooks hooks,
                   std::shared_ptr<util::Clock> clock);

    // One round: a long poll and the handling of what it brought. Returns how long to wait
    // before the next round (zero after a good answer).
    std::chrono::milliseconds poll_once(std::stop_token stop = {});

    // The answer to a long poll (HTTP status and body): its updates are handled in order.
    // Returns the wait before the next round, like poll_once.
    std::chrono::milliseconds handle_answer(int status, std::string_view body,
                                            std::stop_token stop = {});

    void handle_update(const util::Json& update);

    // Rounds until `stop` is requested.
    void run(std::stop_token stop);

    std::int64_t offset() const { return offset_; }

  private:
    void handle_message(const util::Json& message);
    void handle_text(const std::string& text);
    void handle_button(const util::Json& callback);

    std::shared_ptr<TelegramBridge> bridge_;
    PollerHooks hooks_;
    std::shared_ptr<util::Clock> clock_;
    std::string polled_token_;  // the token the offset belongs to
    std::int64_t offset_ = 0;   // never persisted: Telegram re-delivers what was not confirmed
};

std::jthread start_telegram_poller(std::shared_ptr<TelegramPoller> poller);

}  // namespace ruvo::telegram
