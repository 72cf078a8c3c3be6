#pragma once
// The Telegram bridge: the stored settings plus the Bot API client that talks to the bound
// chat. Every method is addressed as <api url>/bot<token>/<method>; since those addresses
// hold the token, neither they nor transport error texts are ever logged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "telegram/tg_config.hpp"
#include "util/http_client.hpp"
#include "util/json_io.hpp"

namespace ruvo::telegram {

inline constexpr const char* kDefaultApiUrl = "https://api.telegram.org";
inline constexpr std::size_t kMaxMessageChars = 3900;
inline constexpr int kLongPollSecs = 25;

// Connection limit 10 s, whole exchange 60 s (room for the 25 s long poll).
util::HttpOptions bridge_http_options();

class TelegramBridge {
  public:
    TelegramBridge(std::shared_ptr<TelegramSettings> settings, std::string api_url,
                   util::HttpOptions options = bridge_http_options());

    TelegramSettings& settings() { return *settings_; }

    // Sends the first 3900 characters to the bound chat with link previews off, when the
    // bridge can send; waits for the exchange and ignores its outcome.
    void send_text(const std::string& text);
    // Sends a message with an inline keyboard (approval requests) when the bridge can send.
    void send_with_markup(const std::string& text, const util::Json& reply_markup);
    // answerCallbackQuery; outcome ignored.
    void answer_callback(const std::string& callback_id, const std::string& text);

    // One long poll for updates after `offset`; a stop on `cancel` or shutdown() ends it early.
    util::Result<util::HttpResponse> get_updates(std::int64_t offset, std::stop_token cancel);

    // Aborts exchanges in flight and refuses new ones (program end).
    void shutdown() { closing_.request_stop(); }

  private:
    std::string method_url(const std::string& method) const;
    void post(const std::string& method, const util::Json& body);

    std::shared_ptr<TelegramSettings> settings_;
    std::string api_url_;
    util::HttpClient http_;
    std::stop_source closing_;
};

}  // namespace ruvo::telegram
