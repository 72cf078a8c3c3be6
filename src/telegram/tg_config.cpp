#include "telegram/tg_config.hpp"

#include <random>

#include "util/base64.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::telegram {
namespace {

// The token as stored: protected and Base64, or (written by hand / older files) plain. A bot
// token always holds a ':', which Base64 never does: a value that decodes is a sealed one,
// and when it cannot be opened (another key, no key service this time) no token is read and
// the stored value goes to `unopened`, to be written back as it is.
std::string reveal(const std::string& stored, platform::SecretBox* box, bool* was_plain,
                   std::string* unopened) {
    if (!stored.empty()) {
        if (auto sealed = util::base64_decode(stored)) {
            if (box != nullptr) {
                if (auto opened = box->unprotect(*sealed)) return *opened;
            }
            if (stored.find(':') == std::string::npos) {
                util::log_warn("ruvo_telegram",
                               "the stored Telegram token could not be opened; it is kept as it "
                               "is until a new one is given");
                if (unopened != nullptr) *unopened = stored;
                return "";
            }
        }
    }
    if (was_plain != nullptr) *was_plain = !stored.empty();
    return stored;
}

TgConfig read_config(const std::filesystem::path& path, platform::SecretBox* box, bool* was_plain,
                     std::string* unopened) {
    TgConfig c;
    auto j = util::read_json_file(path);
    if (!j || !j->is_object()) {
        util::set_aside_corrupt(path, "ruvo_telegram");
        return c;
    }
    const auto& o = *j;
    if (auto it = o.find("enabled"); it != o.end() && it->is_boolean()) c.enabled = it->get<bool>();
    if (auto it = o.find("token"); it != o.end() && it->is_string()) {
        c.token = reveal(it->get<std::string>(), box, was_plain, unopened);
    }
    if (auto it = o.find("chatId"); it != o.end() && it->is_number_integer())
        c.chat_id = it->get<std::int64_t>();
    return c;
}

// Eight characters from an alphabet without look-alikes (0/O, 1/I/L): easy to type on a phone,
// and about 2^40 guesses for a stranger.
std::string draw_pairing_code() {
    static constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
    std::random_device rd;
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string code;
    for (int i = 0; i < 8; ++i) code += kAlphabet[pick(rd)];
    return code;
}

// Upper-cased, without blanks and dashes.
std::string normalized_code(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '-') continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

}  // namespace

TgConfig load_tg_config(const std::filesystem::path& path, platform::SecretBox* box) {
    return read_config(path, box, nullptr, nullptr);
}

util::Json tg_config_json(const TgConfig& config, platform::SecretBox* box) {
    util::Json j = util::Json::object();
    j["enabled"] = config.enabled;
    std::string stored;
    if (!config.token.empty() && box != nullptr) {
        if (auto sealed = box->protect(config.token)) stored = util::base64_encode(*sealed);
    }
    // Without a way to protect it the token is not written at all rather than in the clear.
    j["token"] = stored;
    j["chatId"] = config.chat_id;
    return j;
}

TelegramSettings::TelegramSettings(std::filesystem::path path,
                                   std::shared_ptr<platform::SecretBox> box)
    : path_(std::move(path)), box_(std::move(box)) {}

std::shared_ptr<TelegramSettings> TelegramSettings::load(std::filesystem::path path,
                                                         std::shared_ptr<platform::SecretBox> box) {
    auto s = std::make_shared<TelegramSettings>(std::move(path), std::move(box));
    bool plain = false;
    TgConfig c = read_config(s->path_, s->box_.get(), &plain, &s->unopened_token_);
    s->token_ = std::string(util::trim(c.token));
    s->chat_id_.store(c.chat_id);
    s->enabled_.store(c.enabled);
    s->had_plain_token_ = plain;
    if (c.chat_id == 0 && !s->token_.empty()) s->pairing_code_ = draw_pairing_code();
    if (plain) s->save();  // rewrite a hand-written token protected
    return s;
}

std::string TelegramSettings::token() const {
    std::lock_guard lock(token_mu_);
    return token_;
}

void TelegramSettings::bind_chat(std::int64_t chat_id) {
    std::lock_guard lock(token_mu_);
    chat_id_.store(chat_id);
    if (chat_id != 0) pairing_code_.clear();
}

std::string TelegramSettings::pairing_code() const {
    std::lock_guard lock(token_mu_);
    return chat_id_.load() == 0 ? pairing_code_ : std::string();
}

bool TelegramSettings::is_pairing_code(std::string_view text) const {
    text = util::trim(text);
    // The link Telegram offers for a bot ("t.me/<bot>?start=<code>") sends "/start <code>".
    if (util::ascii_lower(text.substr(0, 7)) == "/start ") text = util::trim(text.substr(7));
    const std::string code = pairing_code();
    return !code.empty() && normalized_code(text) == code;
}

bool TelegramSettings::usable() const {
    return enabled() && !util::trim(token()).empty();
}

void TelegramSettings::update(const std::string& token, bool enabled) {
    const std::string trimmed(util::trim(token));
    if (!trimmed.empty()) {
        std::lock_guard lock(token_mu_);
        if (trimmed != token_) {
            chat_id_.store(0);  // another bot: the binding is gone, a new code pairs again
            pairing_code_ = draw_pairing_code();
        }
        token_ = trimmed;
        unopened_token_.clear();
    }
    enabled_.store(enabled);
    save();
}

util::Json TelegramSettings::status_json() const {
    util::Json j = util::Json::object();
    j["enabled"] = usable();
    j["hasToken"] = !util::trim(token()).empty();
    j["connected"] = chat_id() != 0;
    const std::string code = pairing_code();
    if (!code.empty()) j["pairingCode"] = code;
    return j;
}

void TelegramSettings::save() const {
    TgConfig c{.enabled = enabled(), .token = token(), .chat_id = chat_id()};
    util::Json j = tg_config_json(c, box_.get());
    {
        std::lock_guard lock(token_mu_);
        if (token_.empty() && !unopened_token_.empty()) j["token"] = unopened_token_;
    }
    if (auto w = util::write_json_file(path_, j); !w) {
        util::log_warn("ruvo_telegram", "could not save telegram settings",
                       {{"error", w.error().message}});
    }
}

}  // namespace ruvo::telegram
