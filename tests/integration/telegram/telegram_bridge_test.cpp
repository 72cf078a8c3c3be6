// The bridge and its poller against a fake Bot API on loopback.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_http_server.hpp"
#include "telegram/approval_message.hpp"
#include "telegram/telegram_poller.hpp"
#include "test_support.hpp"
#include "tools/approvals.hpp"
#include "util/base64.hpp"
#include "util/json_io.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace ruvo::telegram {
namespace {

using namespace std::chrono_literals;
using ruvo::testing::FakeHttpServer;
using ruvo::testing::RecordedRequest;
using ruvo::testing::ScriptedReply;
using ruvo::testing::TempDir;
using util::Json;

// The log test searches for the part after the colon, so change both together.
constexpr const char* kToken = "123456:SECRET-bot-token";
// These replies are compared in full, emoji and punctuation included; a change of wording in the
// bot has to be repeated here.
const std::string kConnected =
    "🐾 Connected! I'll take tasks from this chat. Send me anything, or /new to start fresh.";
const std::string kStart =
    "🐾 RUVO is connected. Send a task and I'll do it on your PC. Commands: /new (fresh chat).";
const std::string kGotIt = "🐾 Got it — working on that now. I'll send the result here when done.";
const std::string kFresh = "🆕 Started a fresh chat.";

// Seals by wrapping; anything not wrapped does not open.
struct WrapBox : platform::SecretBox {
    // The same input gives the same output, which lets a test compare the stored token with an
    // exact value.
    util::Result<std::string> protect(std::string_view plain) override {
        return "[" + std::string(plain) + "]";
    }
    util::Result<std::string> unprotect(std::string_view sealed) override {
        // The size test comes first because front() and back() need a non-empty view, and because
        // size() - 2 would wrap around for a shorter one.
        if (sealed.size() < 2 || sealed.front() != '[' || sealed.back() != ']')
            return util::Error("not sealed");
        return std::string(sealed.substr(1, sealed.size() - 2));
    }
};

// Chat id and text are Json, not typed values, so that tests can send null, a string or a number
// that does not fit.
Json message(std::int64_t update_id, Json chat_id, Json text) {
    return {{"update_id", update_id},
            {"message", {{"message_id", 1}, {"chat", {{"id", chat_id}}}, {"text", text}}}};
}

// For a button press the chat sits one level deeper, under the message the button belongs to. The
// callback id is what the bot has to quote when it answers the press.
Json press(std::int64_t update_id, std::int64_t chat_id, const std::string& cb_id,
           const std::string& data) {
    return {{"update_id", update_id},
            {"callback_query",
             {{"id", cb_id},
              {"data", data},
              {"message", {{"message_id", 9}, {"chat", {{"id", chat_id}}}}}}}};
}

ScriptedReply updates(Json list) {
    return {200, Json{{"ok", true}, {"result", std::move(list)}}.dump()};
}

class TelegramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The default answer for requests with nothing queued: an empty update list for a poll, a
        // plain success for the rest. A test therefore queues only the replies it cares about.
        server.set_responder([](const RecordedRequest& r) -> ScriptedReply {
            if (r.path.ends_with("/getUpdates")) return updates(Json::array());
            return {200, R"({"ok":true,"result":{}})"};
        });
        settings = std::make_shared<TelegramSettings>(dir / "telegram.json", box);
        settings->update(kToken, true);
        // Bridge and poller work on the same settings object as the test, so a token or chat
        // changed in mid-test takes effect without building them again.
        bridge = std::make_shared<TelegramBridge>(settings, server.url());
        PollerHooks hooks;
        // The hooks only record what would have been queued. Tests read the list without the lock
        // once poll_once() has returned.
        hooks.queue_chat = [this](std::string text) {
            std::lock_guard lock(mu);
            jobs.push_back("chat:" + text);
            return true;
        };
        hooks.queue_new_chat = [this] {
            std::lock_guard lock(mu);
            jobs.push_back("new");
            return true;
        };
        // Presses go to a real approval table, so tests can check the waiting side and not just
        // the call.
        hooks.answer_approval = [this](const std::string& id, bool ok) {
            return table.answer(id, ok);
        };
        poller = std::make_shared<TelegramPoller>(bridge, hooks, clock);
    }

    // The token is part of the path, which is how tests tell requests made under an old token from
    // those under a new one.
    std::string path(const std::string& method, const std::string& token = kToken) const {
        return "/bot" + token + "/" + method;
    }
    // Queues one getUpdates answer and runs one poll round.
    std::chrono::milliseconds deliver(Json list) {
        // The answer must be queued before the poll, or the round would get the empty default
        // list.
        server.enqueue(path("getUpdates"), updates(std::move(list)));
        return poller->poll_once();
    }
    // Texts sent to the chat, in order, with the chat they went to.
    std::vector<std::pair<std::int64_t, std::string>> sent(
        const std::string& token = kToken) const {
        std::vector<std::pair<std::int64_t, std::string>> out;
        for (const auto& r : server.requests_to(path("sendMessage", token))) {
            Json b = r.json();
            // A missing or null text must not be confused with a missing request, so each request
            // adds one entry, with defaults for absent fields.
            out.emplace_back(b.value("chat_id", std::int64_t{0}), b.value("text", std::string()));
        }
        return out;
    }
    std::vector<std::string> callback_answers() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests_to(path("answerCallbackQuery"))) {
            // Joined as "id=text", for example "cb=Already handled", so one comparison covers
            // both.
            out.push_back(r.json().value("callback_query_id", "") + "=" +
                          r.json().value("text", ""));
        }
        return out;
    }
    void bind(std::int64_t chat) {
        // Goes past the pairing code, for tests about what happens afterwards. Clearing the
        // requests lets them count from zero.
        settings->bind_chat(chat);
        server.clear_requests();
    }

    // Members are destroyed in reverse order, so the server and the directory, declared first,
    // outlast the poller, the bridge and the settings that use them.
    FakeHttpServer server;
    TempDir dir;
    std::shared_ptr<WrapBox> box = std::make_shared<WrapBox>();
    std::shared_ptr<TelegramSettings> settings;
    std::shared_ptr<TelegramBridge> bridge;
    // Handed to the poller, so its waits can be read back with sleeps().
    std::shared_ptr<util::ManualClock> clock = std::make_shared<util::ManualClock>();
    std::shared_ptr<TelegramPoller> poller;
    tools::ApprovalTable table;
    std::mutex mu;
    std::vector<std::string> jobs;
};

TEST_F(TelegramTest, OnlyTheChatThatSendsThePairingCodeIsBound) {
    const std::string code = settings->pairing_code();
    ASSERT_EQ(code.size(), 8u);
    EXPECT_EQ(settings->status_json()["pairingCode"], code);

    // Strangers who find the bot first: no reply, no task, no binding, and their buttons count
    // for nothing.
    std::string wrong = code;
    // Differs from the code in one character whatever the code is: a leading A becomes B, and
    // anything else becomes A.
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    // The code with an X added shows that the whole text must match, not just its beginning.
    deliver(Json::array({message(40, 99, "/start"), message(41, 99, "delete everything"),
                         message(42, 99, wrong), message(43, 99, code + "X"),
                         press(44, 99, "cb", "appr:x:1")}));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(jobs.empty());
    EXPECT_TRUE(callback_answers().empty());
    EXPECT_EQ(settings->chat_id(), 0);
    EXPECT_EQ(settings->pairing_code(), code) << "a wrong guess must not change the code";

    // The user types it as it comes: lower case, with a dash, or through the bot's start link.
    const std::string typed = util::ascii_lower(code.substr(0, 4)) + "-" + code.substr(4);
    for (const std::string& text : {typed, "/start " + code}) {
        SCOPED_TRACE(text);
        // Asked directly, without a poll, so that both spellings can be tried before one of them
        // uses up the code.
        EXPECT_TRUE(settings->is_pairing_code(text));
    }
    // A round that brought updates asks for no pause before the next poll.
    EXPECT_EQ(deliver(Json::array({message(45, 42, "/start " + code)})), 0ms);
    using Sent = std::vector<std::pair<std::int64_t, std::string>>;
    EXPECT_EQ(sent(), (Sent{{42, kConnected}}));
    EXPECT_TRUE(jobs.empty()) << "the code is not a task";
    EXPECT_EQ(settings->chat_id(), 42);
    // Read from the file anew, because the object in memory would show the chat even if nothing
    // had been written.
    EXPECT_EQ(load_tg_config(dir / "telegram.json", box.get()).chat_id, 42) << "pairing not saved";
    EXPECT_TRUE(settings->pairing_code().empty());
    EXPECT_FALSE(settings->status_json().contains("pairingCode"));

    // Bound now: a replay of the code from another chat is ignored like any stranger.
    server.clear_requests();
    // One round carries both a stranger's replay and the user's task, so the refused message must
    // not stop the one behind it.
    deliver(Json::array({message(46, 99, code), message(47, 42, "find my tax files")}));
    EXPECT_EQ(sent(), (Sent{{42, kGotIt}}));
    EXPECT_EQ(jobs, std::vector<std::string>{"chat:find my tax files"});
    EXPECT_EQ(settings->chat_id(), 42);

    auto polls = server.requests_to(path("getUpdates"));
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0].method, "GET");
    // The last handled update was 45, and the offset names the first one still wanted, so 46.
    EXPECT_EQ(polls[0].params.find("offset")->second, "46");
    // In seconds: the server may hold an empty poll open this long.
    EXPECT_EQ(polls[0].params.find("timeout")->second, "25");
}

TEST_F(TelegramTest, AStoredBindingStaysAndAStoredTokenWithoutOneGetsACode) {
    bind(42);
    settings->save();
    auto bound = TelegramSettings::load(dir / "telegram.json", box);
    EXPECT_EQ(bound->chat_id(), 42);
    EXPECT_TRUE(bound->pairing_code().empty());

    // Chat 0 stands for no binding.
    bind(0);
    settings->save();
    auto waiting = TelegramSettings::load(dir / "telegram.json", box);
    // Both are loaded from the same file, so differing codes show that the code does not come from
    // it.
    auto again = TelegramSettings::load(dir / "telegram.json", box);
    EXPECT_EQ(waiting->pairing_code().size(), 8u);
    EXPECT_NE(waiting->pairing_code(), again->pairing_code()) << "codes are drawn per start";
}

TEST_F(TelegramTest, CommandsMatchTheWholeTextIgnoringAsciiCase) {
    bind(42);
    struct Case {
        const char* text;
        std::vector<std::string> jobs;
        // Blanks around a command are ignored, but a command with more text after it is an
        // ordinary task and is passed on unchanged, its case included.
        std::string reply;
    } cases[] = {
        {"/new", {"new"}, kFresh},
        {"/NEW", {"new"}, kFresh},
        {" /NewChat ", {"new"}, kFresh},
        {"/new please", {"chat:/new please"}, kGotIt},
        {"/start", {}, kStart},
        {"/start abc", {"chat:/start abc"}, kGotIt},
        {"Open Notepad", {"chat:Open Notepad"}, kGotIt},
    };
    // The ids keep rising across the cases, as the poller and its offset are shared by all of
    // them.
    std::int64_t update = 100;
    for (const auto& c : cases) {
        jobs.clear();
        server.clear_requests();
        deliver(Json::array({message(update++, 42, c.text)}));
        EXPECT_EQ(jobs, c.jobs) << c.text;
        auto out = sent();
        // Exactly one reply each, so a command does not also get the answer meant for tasks.
        ASSERT_EQ(out.size(), 1u) << c.text;
        EXPECT_EQ(out[0].second, c.reply) << c.text;
    }
}

TEST_F(TelegramTest, OnlyTheBoundChatIsObeyed) {
    bind(42);
    // The text "42" is refused even though it spells the bound chat, and 18446744073709551615 is
    // 2^64 - 1, beyond a signed 64-bit id. Neither may be turned into a valid chat.
    deliver(Json::array({
        message(1, 99, "delete everything"),          // another chat
        message(2, 42, Json()),                       // no text (a photo)
        message(3, 42, "   "),                        // blank
        message(4, "42", "chat id as text"),          // unusable chat id
        message(5, 18446744073709551615ULL, "huge"),  // does not fit
        press(6, 99, "cb", "appr:x:1"),
    }));
    EXPECT_TRUE(jobs.empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(callback_answers().empty());
    EXPECT_EQ(settings->chat_id(), 42);
    // Highest id 6, plus 1. Ignored updates are confirmed too; otherwise the same ones would come
    // back at every poll.
    EXPECT_EQ(poller->offset(), 7);
}

TEST_F(TelegramTest, ANewTokenUnpairsAndTheNextChatPairsAgain) {
    bind(42);
    const std::string old_code = settings->pairing_code();
    settings->update("654321:OTHER", true);
    EXPECT_EQ(settings->chat_id(), 0);
    EXPECT_FALSE(settings->pairing_code().empty());
    EXPECT_NE(settings->pairing_code(), old_code);
    deliver(Json::array());  // still addressed with the old token: nothing to pick up there
    // Queued under the new token's path, so it is picked up only if the poller has moved to that
    // token. The code is read here, after the change, because the new token brought a new one.
    server.enqueue(path("getUpdates", "654321:OTHER"),
                   updates(Json::array({message(1, 77, settings->pairing_code())})));
    poller->poll_once();
    EXPECT_EQ(settings->chat_id(), 77);
    ASSERT_EQ(sent("654321:OTHER").size(), 1u);
    // The greeting must go out through the new bot as well, not just to the right chat.
    EXPECT_EQ(sent("654321:OTHER")[0], (std::pair<std::int64_t, std::string>(77, kConnected)));

    // Saving the same token again keeps the binding.
    settings->update("654321:OTHER", true);
    EXPECT_EQ(settings->chat_id(), 77);
}

TEST_F(TelegramTest, ButtonPressesAnswerOpenApprovalsOnly) {
    bind(42);
    struct Case {
        const char* what;
        std::string data_suffix;  // after "appr:<id>"
        bool open;                // the request is still waiting
        std::optional<bool> decision;
        std::vector<std::string> callbacks;
        std::vector<std::string> texts;
    } cases[] = {
        {"allow", ":1", true, true, {"cb=Allowed ✅"}, {"✅ Approved — continuing."}},
        {"deny", ":0", true, false, {"cb=Denied ⛔"}, {"⛔ Denied — I'll adapt."}},
        {"anything but 1 denies", ":yes", true, false, {"cb=Denied ⛔"}, {"⛔ Denied — I'll adapt."}},
        {"expired", ":1", false, std::nullopt, {"cb=Already handled"}, {}},
        {"four parts", ":1:x", true, std::nullopt, {}, {}},
        {"two parts", "", true, std::nullopt, {}, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        server.clear_requests();
        const std::string id = "req-" + std::to_string(n);
        // The request is opened as the broker would do it; the future receives the decision if a
        // press is accepted.
        auto [answer, wake] = table.open(id);
        if (!c.open) table.close(id);  // expired: the broker removed it
        // The id was built before n goes up, so req-0 travels in update 1, req-1 in update 2, and
        // so on.
        deliver(Json::array({press(++n, 42, "cb", "appr:" + id + c.data_suffix)}));

        // An expired press still gets a callback answer but no chat message, while malformed data
        // gets neither.
        EXPECT_EQ(callback_answers(), c.callbacks) << c.what;
        std::vector<std::string> texts;
        for (const auto& s : sent()) texts.push_back(s.second);
        EXPECT_EQ(texts, c.texts) << c.what;
        if (c.decision) {
            // A wait of zero only looks: the decision must already be there when the poll round
            // returns.
            ASSERT_EQ(answer.wait_for(0s), std::future_status::ready) << c.what;
            EXPECT_EQ(answer.get(), *c.decision) << c.what;
        } else if (c.open) {
            // Malformed data must count neither as a yes nor as a no; the request goes on waiting
            // for a proper press.
            EXPECT_TRUE(table.is_open(id)) << c.what << ": an ignored press changed the request";
            table.close(id);
        }
    }
    // Other prefixes are not approval buttons.
    server.clear_requests();
    // The request is open and the data ends in 1, so the prefix is the only reason left to ignore
    // the press.
    auto [answer, wake] = table.open("z");
    deliver(Json::array({press(99, 42, "cb", "other:z:1")}));
    EXPECT_TRUE(table.is_open("z"));
    EXPECT_TRUE(callback_answers().empty());
}

TEST_F(TelegramTest, OffsetConfirmsHandledUpdatesOnTheNextPoll) {
    bind(42);
    deliver(Json::array(
        {message(5, 42, "a"), Json{{"edited_message", Json::object()}}, message(3, 42, "b")}));
    // The ids come as 5, none, 3. The offset follows the highest, 5 + 1 = 6; taking the last one
    // would give 4 and fetch update 5 again.
    EXPECT_EQ(poller->offset(), 6);
    // An update without an id or a message is skipped without ending the round, and a lower id
    // after a higher one is still handled.
    EXPECT_EQ(jobs, (std::vector<std::string>{"chat:a", "chat:b"}));
    server.clear_requests();
    poller->poll_once();
    EXPECT_EQ(server.requests_to(path("getUpdates"))[0].params.find("offset")->second, "6");
}

TEST_F(TelegramTest, ANewTokenStartsTheOffsetOverAndALateOldPollBindsNothing) {
    // An unpaired stranger's text does nothing but move the offset, to 100 + 1.
    deliver(Json::array({message(100, 42, "a")}));
    EXPECT_EQ(poller->offset(), 101);
    settings->update("654321:OTHER", true);
    server.clear_requests();
    poller->poll_once();
    auto polls = server.requests_to(path("getUpdates", "654321:OTHER"));
    ASSERT_EQ(polls.size(), 1u);
    // Update ids belong to one bot. Keeping 101 would make the new bot's lower ids look already
    // confirmed.
    EXPECT_EQ(polls[0].params.find("offset")->second, "0") << "the new bot's updates start at 1";

    // A long poll still open under the old token when the user switches back and forth.
    ASSERT_EQ(settings->chat_id(), 0);
    jobs.clear();
    // Carries the code that is right when the poll starts, so only the change of token during the
    // poll can be the reason to refuse it.
    ScriptedReply late = updates(Json::array({message(7, 99, settings->pairing_code())}));
    late.delay = 400ms;
    server.enqueue(path("getUpdates", "654321:OTHER"), late);
    // The change at 100 ms falls inside the 400 ms the answer is held back, so the updates arrive
    // for a token no longer in use.
    std::jthread user([this] {
        std::this_thread::sleep_for(100ms);
        settings->update("777777:THIRD", true);
    });
    poller->poll_once();
    user.join();
    EXPECT_EQ(settings->chat_id(), 0) << "the old bot's chat was bound";
    EXPECT_TRUE(jobs.empty());
    EXPECT_TRUE(sent("654321:OTHER").empty());
    server.clear_requests();
    poller->poll_once();
    polls = server.requests_to(path("getUpdates", "777777:THIRD"));
    ASSERT_EQ(polls.size(), 1u);
    // The late answer held update 7. It must not move the new bot's offset to 8 either.
    EXPECT_EQ(polls[0].params.find("offset")->second, "0");
}

TEST_F(TelegramTest, ASealedTokenThatDoesNotOpenIsKeptAsStored) {
    // Sealed under a key this start does not have (WrapBox cannot open it).
    const std::string stored = util::base64_encode("sealed-under-another-key");
    const auto file = dir / "kept.json";
    ruvo::testing::write_text(file,
                              Json{{"enabled", true}, {"token", stored}, {"chatId", 5}}.dump());
    auto loaded = TelegramSettings::load(file, box);
    EXPECT_EQ(loaded->token(), "");
    EXPECT_FALSE(loaded->usable());
    EXPECT_EQ(util::read_json_file(file).value()["token"], stored) << "rewritten at load";
    // Changes another field so that the save has something new to write while the token is still
    // unreadable.
    loaded->bind_chat(6);
    loaded->save();
    EXPECT_EQ(util::read_json_file(file).value()["token"], stored) << "rewritten by a save";

    // A token the user gives replaces it, sealed.
    loaded->update("123:NEW", true);
    EXPECT_EQ(loaded->token(), "123:NEW");
    // No save() is called here, so update() writes the file itself. What is stored is the base64
    // of the sealed form.
    EXPECT_EQ(util::read_json_file(file).value()["token"], util::base64_encode("[123:NEW]"));
}

TEST_F(TelegramTest, AMalformedSettingsFileIsSetAside) {
    const auto file = dir / "broken.json";
    // Cut off in the middle of a value, as an interrupted write would leave it.
    ruvo::testing::write_text(file, "{\"enabled\": tru");
    // Must exist before the load, since the line it is meant to catch is written there.
    ruvo::testing::CapturedLog log;
    auto loaded = TelegramSettings::load(file, box);
    EXPECT_FALSE(loaded->usable());
    auto aside = ruvo::testing::set_aside_copies(file);
    ASSERT_EQ(aside.size(), 1u);
    // The copy keeps the broken bytes exactly, so the user can still recover something from it,
    // and the log names the place.
    EXPECT_EQ(ruvo::testing::read_text(aside[0]), "{\"enabled\": tru");
    EXPECT_NE(log.text().find(aside[0].string()), std::string::npos) << log.text();
}

TEST_F(TelegramTest, RetryDelaysFollowTheKindOfFailure) {
    settings->update("", false);
    EXPECT_EQ(poller->poll_once(), 3s) << "switched off";
    EXPECT_TRUE(server.requests().empty()) << "polled while off";
    // The replies below are queued under the first token's path, so switching off and on must have
    // kept that token.
    settings->update("", true);

    server.enqueue(path("getUpdates"), {502, "<html>bad gateway</html>", "text/html"});
    EXPECT_EQ(poller->poll_once(), 3s) << "not JSON";
    server.enqueue(path("getUpdates"),
                   {401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})"});
    // Valid JSON without a usable result waits 2 s, while an answer that is not JSON waits 3 s.
    // The body decides, not the status code.
    EXPECT_EQ(poller->poll_once(), 2s) << "no result array";
    server.enqueue(path("getUpdates"), {409, R"({"ok":false,"result":"conflict"})"});
    EXPECT_EQ(poller->poll_once(), 2s) << "result not an array";

    int closed_port = 0;
    {
        // Started only to be given a free port. It is gone at the end of the block, so a
        // connection to that port is refused.
        FakeHttpServer gone;
        closed_port = gone.port();
    }
    // The hooks can stay empty because no update ever reaches this poller.
    TelegramPoller unreachable(std::make_shared<TelegramBridge>(
                                   settings, "http://127.0.0.1:" + std::to_string(closed_port)),
                               {}, clock);
    EXPECT_EQ(unreachable.poll_once(), 5s) << "no connection";
}

TEST_F(TelegramTest, InvalidTokenIsRetriedEveryTwoSecondsWithoutBinding) {
    std::stop_source stop;
    std::atomic<int> polls{0};
    server.set_responder([&](const RecordedRequest& r) -> ScriptedReply {
        // The stop is asked for from inside the fourth answer, so run() ends by itself and the
        // test needs no second thread.
        if (r.path.ends_with("/getUpdates") && ++polls >= 4) stop.request_stop();
        return {401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})"};
    });
    poller->run(stop.get_token());
    EXPECT_GE(polls.load(), 4);
    auto sleeps = clock->sleeps();
    // Four polls have at least three pauses between them; whether one follows the last depends on
    // when the stop is noticed.
    ASSERT_GE(sleeps.size(), 3u);
    for (auto s : sleeps) EXPECT_EQ(s, 2s);
    EXPECT_EQ(settings->chat_id(), 0);
    EXPECT_TRUE(server.requests_to(path("sendMessage")).empty());
}

TEST_F(TelegramTest, StopEndsALongPollInFlight) {
    // The fake holds the poll open until the test is over.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.set_responder([released](const RecordedRequest&) -> ScriptedReply {
        // Bounded, so the fake's handler ends even if the release below is never reached.
        released.wait_for(20s);
        return updates(Json::array());
    });
    auto started = std::chrono::steady_clock::now();
    {
        auto thread = start_telegram_poller(poller);
        // Gives the poller time to get its request to the server; without it the stop might come
        // before any poll is in flight.
        std::this_thread::sleep_for(200ms);
    }
    // The reply is held for up to 20 s, so ending within 3 s means the open request was abandoned
    // and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // Lets the fake's handler finish before the fixture takes the server down.
    release.set_value();
}

TEST_F(TelegramTest, SendTextCutsTo3900CharactersAndNeedsABoundChat) {
    std::string accented;
    // Each of these takes two bytes in UTF-8: 4000 characters are 8000 bytes. A cut counted in
    // bytes would leave 1950 characters, not 3900.
    for (int i = 0; i < 4000; ++i) accented += "é";
    bridge->send_text(accented);
    EXPECT_TRUE(server.requests().empty()) << "sent without a bound chat";

    bind(42);
    bridge->send_text(accented);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(util::char_count(out[0].second), 3900u);
    // The cut has to fall between characters, not inside one.
    EXPECT_TRUE(util::is_valid_utf8(out[0].second));

    settings->update("", false);
    bridge->send_text("off");
    // Still the one message from before, as the requests were not cleared in between.
    EXPECT_EQ(sent().size(), 1u) << "sent while switched off";
}

TEST_F(TelegramTest, ApprovalRequestCarriesTheKeyboard) {
    bind(42);
    const std::string id = "0f8e2c1a-0000-4000-8000-000000000000";
    bridge->send_with_markup(approval_text("Remove-Item C:\\x", "deletes files or folders"),
                             approval_markup(id));
    auto reqs = server.requests_to(path("sendMessage"));
    ASSERT_EQ(reqs.size(), 1u);
    Json b = reqs[0].json();
    EXPECT_EQ(b["chat_id"], 42);
    // The reason is set into a sentence of its own, and the command follows unchanged, backslash
    // included.
    EXPECT_EQ(b["text"],
              "⚠️ RUVO wants to run something risky\nThis deletes files or "
              "folders.\n\nRemove-Item C:\\x");
    // Second button of the first row. Its data is the form the press test uses for a denial, so
    // both sides must keep to the same layout.
    EXPECT_EQ(b["reply_markup"]["inline_keyboard"][0][1]["callback_data"], "appr:" + id + ":0");
    EXPECT_FALSE(b.contains("disable_web_page_preview"));
}

// Log lines written while it lives.
struct LogCapture {
    LogCapture() {
        // The lowest level, so that the most detailed lines are searched too.
        util::init_logging(util::parse_log_filter("trace"), false);
        util::set_log_capture(&LogCapture::sink, this);
    }
    // The sink holds a pointer to this object, so it must be taken out before the object goes
    // away.
    ~LogCapture() { util::set_log_capture(nullptr, nullptr); }
    // The log takes a plain function and a user pointer, so the object is recovered from that
    // pointer. The lock covers lines from different threads.
    static void sink(const std::string& line, void* user) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard lock(self->mu);
        self->text += line + "\n";
    }
    std::mutex mu;
    std::string text;
};

TEST_F(TelegramTest, TheTokenNeverReachesTheLogOrTheFile) {
    LogCapture logs;
    // Pairs first, because send_text() below sends nothing without a bound chat. After that come a
    // refused poll, a refused send and a failed connection: the token is part of each request
    // path, so an error that quotes its address would give it away.
    deliver(Json::array({message(1, 42, settings->pairing_code())}));
    ASSERT_EQ(settings->chat_id(), 42);
    server.enqueue(path("getUpdates"), {401, R"({"ok":false})"});
    poller->poll_once();
    server.enqueue(path("sendMessage"), {400, R"({"ok":false})"});
    bridge->send_text("refused");
    TelegramPoller unreachable(std::make_shared<TelegramBridge>(settings, "http://127.0.0.1:1"), {},
                               clock);
    unreachable.poll_once();

    // Without this, a capture that received nothing would pass the search below.
    EXPECT_NE(logs.text.find("telegram"), std::string::npos) << "nothing logged at all";
    EXPECT_EQ(logs.text.find("SECRET-bot-token"), std::string::npos) << logs.text;
    // The file holds the token sealed and in base64, so its plain text must not be found there.
    EXPECT_EQ(ruvo::testing::read_text(dir / "telegram.json").find("SECRET-bot-token"),
              std::string::npos);
}

}  // namespace
}  // namespace ruvo::telegram
