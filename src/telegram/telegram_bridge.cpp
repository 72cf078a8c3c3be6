/*
 * Talks to the Telegram Bot API over HTTP. Messages and button answers go out through one blocking
 * helper that only logs failures, while the long poll hands its result back to the caller. One
 * stop source covers both paths: once it is triggered, running exchanges are told to end and new
 * ones are not started.
 */
#include "telegram/telegram_bridge.hpp"

#include "util/log.hpp"
#include "util/stop_join.hpp"
#include "util/text.hpp"

namespace ruvo::telegram {

util::HttpOptions bridge_http_options() {
    util::HttpOptions o;
    o.connect_timeout = std::chrono::seconds(10);
    o.total_timeout = std::chrono::seconds(60);
    return o;
}

TelegramBridge::TelegramBridge(std::shared_ptr<TelegramSettings> settings, std::string api_url,
                               util::HttpOptions options)
    : settings_(std::move(settings)), api_url_(std::move(api_url)), http_(std::move(options)) {}

// Reads the token anew for each request, so a changed setting takes effect with the next one.
std::string TelegramBridge::method_url(const std::string& method) const {
    return api_url_ + "/bot" + std::string(util::trim(settings_->token())) + "/" + method;
}

// Blocks the calling thread until the exchange ends, fails or is stopped by shutdown().
void TelegramBridge::post(const std::string& method, const util::Json& body) {
    if (closing_.stop_requested()) return;
    util::HttpRequest req;
    req.method = "POST";
    req.url = method_url(method);
    req.headers = {{"Content-Type", "application/json"}};
    req.body = util::dump_json(body);
    req.has_body = true;
    auto res = http_.send(req, closing_.get_token());
    // The address holds the token and so may a transport error: report only the method.
    if (!res) {
        util::log_debug("ruvo_telegram", "telegram request failed", {{"method", method}});
    } else if (res->status < 200 || res->status >= 300) {
        util::log_debug("ruvo_telegram", "telegram request refused",
                        {{"method", method}, {"status", std::to_string(res->status)}});
    }
}

void TelegramBridge::send_text(const std::string& text) {
    if (!settings_->can_send()) return;
    util::Json body = util::Json::object();
    body["chat_id"] = settings_->chat_id();
    // Telegram refuses texts over 4096 characters, so a long one is cut rather than lost.
    body["text"] = util::take_chars(text, kMaxMessageChars);
    body["disable_web_page_preview"] = true;
    post("sendMessage", body);
}

// The text goes out uncut, unlike in send_text, so its length is up to the caller.
void TelegramBridge::send_with_markup(const std::string& text, const util::Json& reply_markup) {
    if (!settings_->can_send()) return;
    util::Json body = util::Json::object();
    body["chat_id"] = settings_->chat_id();
    body["text"] = text;
    body["reply_markup"] = reply_markup;
    post("sendMessage", body);
}

// Addressed by the callback's own id, so no chat id is needed.
void TelegramBridge::answer_callback(const std::string& callback_id, const std::string& text) {
    util::Json body = util::Json::object();
    body["callback_query_id"] = callback_id;
    body["text"] = text;
    post("answerCallbackQuery", body);
}

util::Result<util::HttpResponse> TelegramBridge::get_updates(std::int64_t offset,
                                                             std::stop_token cancel) {
    if (closing_.stop_requested()) return util::Error("telegram bridge closed");
    util::HttpRequest req;
    req.url = method_url("getUpdates") + "?offset=" + std::to_string(offset) +
              "&timeout=" + std::to_string(kLongPollSecs);
    // The send takes a single stop token, so the two are joined; the named local keeps the join
    // alive until the send returns.
    const util::StopJoin either(std::move(cancel), closing_.get_token());
    return http_.send(req, either.token());
}

}  // namespace ruvo::telegram
