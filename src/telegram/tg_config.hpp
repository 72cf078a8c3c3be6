#pragma once
// The stored Telegram settings (telegram.json) and the live switch, token and bound chat.
// The token is a credential: it is written protected for the current user, never logged.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/secret_box.hpp"
#include "util/json_io.hpp"

namespace ruvo::telegram {

struct TgConfig {
    bool enabled = false;
    std::string token;
    std::int64_t chat_id = 0;
};

// Reads telegram.json; missing or malformed: defaults (a malformed file is set aside). A token
// that decodes and opens with `box` is the token; a sealed one that does not open gives no
// token; any other value is taken as a plain token.
TgConfig load_tg_config(const std::filesystem::path& path, platform::SecretBox* box);

// The file form: {"enabled", "token" (protected, Base64), "chatId"}, pretty-printed.
util::Json tg_config_json(const TgConfig& config, platform::SecretBox* box);

class TelegramSettings {
  public:
    TelegramSettings(std::filesystem::path path, std::shared_ptr<platform::SecretBox> box);

    static std::shared_ptr<TelegramSettings> load(std::filesystem::path path,
                                                  std::shared_ptr<platform::SecretBox> box);

    std::string token() const;
    std::int64_t chat_id() const { return chat_id_.load(); }
    bool enabled() const { return enabled_.load(); }
    // Switched on and holding a non-blank token.
    bool usable() const;
    // Usable and bound to a chat.
    bool can_send() const { return usable() && chat_id() != 0; }

    void bind_chat(std::int64_t chat_id);

    // While a token is stored and no chat is bound: the one-time code the user sends to the
    // bot to bind their chat (shown in the settings view). Empty otherwise.
    std::string pairing_code() const;
    // `text` is the pairing code (letter case, blanks and dashes aside; "/start <code>" too).
    bool is_pairing_code(std::string_view text) const;

    // A non-blank token replaces the stored one (a different one forgets the bound chat);
    // an empty one keeps it. Stores `enabled` and saves.
    void update(const std::string& token, bool enabled);

    // {enabled: usable, hasToken, connected}, and pairingCode while a token waits for its chat.
    util::Json status_json() const;

    // Writes telegram.json; failures are ignored.
    void save() const;

    // Once a plain token has been read from the file, the next save protects it.
    bool had_plain_token() const { return had_plain_token_; }

  private:
    std::filesystem::path path_;
    std::shared_ptr<platform::SecretBox> box_;
    mutable std::mutex token_mu_;
    std::string token_;
    std::string unopened_token_;  // a sealed token this start could not open, kept as stored
    std::string pairing_code_;    // drawn afresh for every token; lives only in memory
    std::atomic<std::int64_t> chat_id_{0};
    std::atomic<bool> enabled_{false};
    bool had_plain_token_ = false;
};

}  // namespace ruvo::telegram
