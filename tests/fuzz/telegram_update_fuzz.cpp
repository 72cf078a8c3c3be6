// The Telegram long-poll answer: any body is handled without a crash; the offset moves past
// every update id seen; only trimmed, non-empty texts reach the agent, and button presses
// reach the approvals only once a chat is bound.
#include <limits>

#include "fuzz_support.hpp"
#include "platform/freedesktop/aes_secret_box.hpp"
#include "telegram/telegram_poller.hpp"
#include "util/clock.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

// Runs one input as the body of a 200 answer through a new poller whose hooks record what it
// passes on, then parses the same body independently to see which update ids the offset had to
// pass.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ruvo;
    static auto box = std::make_shared<platform::AesSecretBox>(
        [](bool) -> util::Result<std::string> { return std::string(32, '\x33'); });
    static auto clock = std::make_shared<util::ManualClock>();
    // Emptied for every input; only the box and the clock outlive a call, so a chat bound by one
    // input does not carry over to the next.
    const auto dir = fuzz::fresh_dir("telegram");
    auto settings = std::make_shared<telegram::TelegramSettings>(dir / "telegram.json", box);
    settings->update("123:fuzz-token", true);
    auto bridge = std::make_shared<telegram::TelegramBridge>(settings, "http://127.0.0.1:9");
    bridge->shutdown();  // nothing leaves this process

    std::vector<std::string> texts;
    int presses = 0;
    telegram::PollerHooks hooks;
    hooks.queue_chat = [&](std::string text) {
        texts.push_back(std::move(text));
        return true;
    };
    hooks.queue_new_chat = [] { return true; };
    // A chat id of 0 means no chat is bound. The result alternates, false for the first press and
    // true for the second, so one input can exercise both outcomes.
    hooks.answer_approval = [&](const std::string&, bool) {
        fuzz::check(settings->chat_id() != 0, "a press obeyed before a chat was bound");
        ++presses;
        return presses % 2 == 0;
    };
    telegram::TelegramPoller poller(bridge, hooks, clock);
    const std::string_view body = fuzz::as_text(data, size);
    (void)poller.handle_answer(200, body);

    // With exceptions off, a malformed body becomes a discarded value instead of a throw that
    // would end the run.
    const util::Json parsed = util::Json::parse(body, nullptr, false);
    if (const util::Json* result = util::json_member(parsed, "result");
        result != nullptr && result->is_array()) {
        for (const auto& update : *result) {
            if (auto id = util::json_int(update, "update_id")) {
                // Update id 41 needs an offset of at least 42; the largest 64-bit id has no
                // successor, so an offset resting at that maximum also passes.
                fuzz::check(poller.offset() > *id ||
                                poller.offset() == std::numeric_limits<std::int64_t>::max(),
                            "the offset did not move past an update");
            }
        }
    }
    for (const auto& t : texts) {
        fuzz::check(!t.empty() && util::trim(t) == t, "an untrimmed or empty text was queued", t);
    }
    return 0;
}
