#include "telegram/telegram_poller.hpp"

#include <limits>

#include "telegram/approval_message.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::telegram {
namespace {

using util::Json;

const char* const kConnectedText =
    "🐾 Connected! I'll take tasks from this chat. Send me anything, or /new to start fresh.";
const char* const kFreshChatText = "🆕 Started a fresh chat.";
const char* const kStartText =
    "🐾 RUVO is connected. Send a task and I'll do it on your PC. Commands: /new (fresh chat).";
const char* const kGotItText =
    "🐾 Got it — working on that now. I'll send the result here when done.";
const char* const kApprovedText = "✅ Approved — continuing.";
const char* const kDeniedText = "⛔ Denied — I'll adapt.";
const char* const kAllowedNotice = "Allowed ✅";
const char* const kDeniedNotice = "Denied ⛔";
const char* const kHandledNotice = "Already handled";

// The chat id of a message object; 0 when missing or unusable.
std::int64_t chat_of(const Json* message) {
    if (message == nullptr) return 0;
    const Json* chat = util::json_member(*message, "chat");
    if (chat == nullptr) return 0;
    return util::json_int(*chat, "id").value_or(0);
}

}  // namespace

TelegramPoller::TelegramPoller(std::shared_ptr<TelegramBridge> bridge, PollerHooks hooks,
                               std::shared_ptr<util::Clock> clock)
    : bridge_(std::move(bridge)), hooks_(std::move(hooks)), clock_(std::move(clock)) {}

std::chrono::milliseconds TelegramPoller::poll_once(std::stop_token stop) {
    if (!bridge_->settings().usable()) return kIdleRetry;

    // Update ids belong to one bot: another token starts again from the first unconfirmed one.
    const std::string token = bridge_->settings().token();
    if (token != polled_token_) {
        offset_ = 0;
        polled_token_ = token;
    }
    // The offset also confirms to Telegram that earlier updates were received, so it does not
    // deliver them again.
    auto res = bridge_->get_updates(offset_, stop);
    // A long poll that outlived its token answers for the old bot: nothing of it counts.
    if (bridge_->settings().token() != token) return std::chrono::milliseconds{0};
    if (!res) {
        // The error text may quote the address, which holds the token.
        util::log_debug("ruvo_telegram", "telegram poll failed");
        return kTransportRetry;
    }
    return handle_answer(res->status, res->body, stop);
}

std::chrono::milliseconds TelegramPoller::handle_answer(int status, std::string_view body_text,
                                                        std::stop_token stop) {
    Json body = util::parse_json(body_text);
    if (body.is_discarded()) return kNotJsonRetry;
    const Json* result = util::json_member(body, "result");
    if (result == nullptr || !result->is_array()) {
        util::log_debug("ruvo_telegram", "telegram poll refused",
                        {{"status", std::to_string(status)}});
        return kNoResultRetry;
    }
    for (const auto& update : *result) {
        if (stop.stop_requested()) break;
        handle_update(update);
    }
    return std::chrono::milliseconds{0};
}

void TelegramPoller::handle_update(const Json& update) {
    // The offset moves before the update is handled, so one that is ignored is not fetched again.
    // Id 41 makes it 42, and a later id 40 leaves it there. The largest id is kept as it is, since
    // adding one would overflow.
    if (auto id = util::json_int(update, "update_id")) {
        const std::int64_t next = *id == std::numeric_limits<std::int64_t>::max() ? *id : *id + 1;
        if (next > offset_) offset_ = next;
    }
    if (const Json* cb = util::json_member(update, "callback_query")) {
        handle_button(*cb);
        return;
    }
    if (const Json* message = util::json_member(update, "message")) handle_message(*message);
}

void TelegramPoller::handle_message(const Json& message) {
    const std::int64_t chat = chat_of(&message);
    const std::string text(util::trim(util::json_string(message, "text", "")));
    if (chat == 0 || text.empty()) return;

    auto& settings = bridge_->settings();
    if (settings.chat_id() == 0) {
        // Anyone can find a bot and write to it: only the chat that sends the code shown in the
        // settings view is bound. The code itself is not a task.
        if (!settings.is_pairing_code(text)) return;
        settings.bind_chat(chat);
        settings.save();
        util::log_info("ruvo_telegram", "telegram chat paired");
        bridge_->send_text(kConnectedText);
    } else if (chat == settings.chat_id()) {
        handle_text(text);
    }
    // Any other chat gets no answer at all.
}

// Commands match the whole text in any letter case: "/NEW" starts a fresh chat, but "/new hello"
// is queued as a request, in its original spelling.
void TelegramPoller::handle_text(const std::string& text) {
    const std::string command = util::ascii_lower(text);
    if (command == "/new" || command == "/newchat") {
        if (hooks_.queue_new_chat) (void)hooks_.queue_new_chat();
        bridge_->send_text(kFreshChatText);
    } else if (command == "/start") {
        bridge_->send_text(kStartText);
    } else {
        if (hooks_.queue_chat) (void)hooks_.queue_chat(text);
        bridge_->send_text(kGotItText);
    }
}

void TelegramPoller::handle_button(const Json& callback) {
    const std::string id = util::json_string(callback, "id", "");
    const std::string data = util::json_string(callback, "data", "");
    const std::int64_t bound = bridge_->settings().chat_id();
    // Presses from anywhere but the bound chat (or before any chat is bound) are not obeyed.
    if (bound == 0 || chat_of(util::json_member(callback, "message")) != bound) return;

    const auto press = parse_approval_press(data);
    if (!press) return;
    const bool allow = press->allow;
    // False when no hook is set or the hook does not accept the id, for example on a second press.
    const bool found = hooks_.answer_approval && hooks_.answer_approval(press->id, allow);
    if (found) {
        bridge_->answer_callback(id, allow ? kAllowedNotice : kDeniedNotice);
        bridge_->send_text(allow ? kApprovedText : kDeniedText);
    } else {
        // The press is still answered, because Telegram clients show a button as busy until it is.
        bridge_->answer_callback(id, kHandledNotice);
    }
}

void TelegramPoller::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        const auto wait = poll_once(stop);
        // A wait of zero skips the sleep; the loop condition then notices a stop.
        if (wait.count() > 0 && !clock_->sleep_for(wait, stop)) break;
    }
}

// The thread shares ownership of the poller. Destroying the returned handle requests a stop, which
// also cancels a long poll in progress, and then joins.
std::jthread start_telegram_poller(std::shared_ptr<TelegramPoller> poller) {
    return std::jthread([poller = std::move(poller)](std::stop_token stop) { poller->run(stop); });
}

}  // namespace ruvo::telegram
