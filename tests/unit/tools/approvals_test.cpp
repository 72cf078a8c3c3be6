/*
 * Drives an approval broker through its whole life cycle on a fake clock: a request publishes an
 * event, tells the other channels, then sleeps in ticks until an answer, a stop or the time limit
 * ends it. The fixture's recorder supplies the id that the broker made up, and the clock's tick
 * callback uses that id to answer from inside the blocked call, so one thread plays both sides.
 * The recorder must be renewed between requests, since the id is read from its first approval
 * event. The last test swaps the fake clock for the system clock and answers from a second thread.
 */
#include "tools/approvals.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <regex>
#include <thread>

#include "event_recorder.hpp"
#include "util/app_events.hpp"
#include "util/stop_join.hpp"

namespace ruvo::tools {
namespace {

using namespace std::chrono_literals;

class RecordingNotifier : public platform::Notifier {
  public:
    // The call is recorded before the failure is returned, so a failed attempt also shows up in
    // the list.
    util::Result<void> notify(const std::string& title, const std::string& body) override {
        shown.emplace_back(title, body);
        if (fail) return util::Error("no notification service");
        return {};
    }
    std::vector<std::pair<std::string, std::string>> shown;
    bool fail = false;
};

// A manual clock that can act at a given tick, as a user answering meanwhile would.
class TickClock : public util::Clock {
  public:
    // Time moves only when the broker sleeps, so a wait of minutes finishes immediately and its
    // length can be compared exactly.
    util::TimePoint now() const override { return util::TimePoint{} + slept; }
    // A stop is looked at before time advances, and the callback runs after. A stop requested
    // during tick 3 therefore lets that tick finish, and the next call returns false with the
    // count still at 3.
    bool sleep_for(util::Millis d, std::stop_token stop) override {
        if (stop.stop_requested()) return false;
        EXPECT_EQ(d, kApprovalTick);
        slept += d;
        ++ticks;
        if (on_tick) on_tick(ticks);
        return true;
    }
    util::Millis slept{0};
    int ticks = 0;
    std::function<void(int)> on_tick;
};

class BrokerTest : public ::testing::Test {
  protected:
    std::shared_ptr<util::EventBus> events = std::make_shared<util::EventBus>();
    // Held in an optional so that emplace can replace it in the middle of a test, which drops the
    // events of earlier requests.
    std::optional<testing::EventRecorder> recorder{std::in_place, *events};
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    std::shared_ptr<TickClock> clock = std::make_shared<TickClock>();
    // Declared last because its initializer uses the three pointers above, and members are
    // initialized in declaration order.
    ApprovalBroker broker{events, notifier, clock};

    std::vector<util::Event> approval_events() const {
        return recorder->named(util::event_name::kApproval);
    }
    // Takes the id from the first approval event, or an empty string if nothing was published.
    // With a recorder left over from an earlier request this would return the old id.
    std::string request_id() const {
        auto evs = approval_events();
        return evs.empty() ? std::string() : evs.front().payload.value("id", std::string());
    }
    // An expired request leaves exactly two events, the question and a notice with the same id,
    // and can no longer be answered.
    void expect_expired(const std::string& id) {
        auto evs = approval_events();
        ASSERT_EQ(evs.size(), 2u);
        EXPECT_EQ(evs[1].payload, (Json{{"id", id}, {"expired", true}}));
        EXPECT_FALSE(broker.is_open(id));
        EXPECT_FALSE(broker.answer(id, true)) << "a late answer finds nothing";
    }
};

TEST_F(BrokerTest, PublishesTheRequestAndReturnsTheAnswer) {
    for (bool answer : {true, false}) {
        // Both rounds share the fixture's clock, so without this reset the second round would
        // start at 4 and never meet the tick it answers on.
        clock->ticks = 0;
        clock->on_tick = [&](int tick) {
            if (tick == 4) {
                EXPECT_TRUE(broker.answer(request_id(), answer));
            }
        };
        recorder.emplace(*events);
        EXPECT_EQ(broker.request_approval("run_powershell", "Remove-Item x",
                                          "deletes files or folders", CallEnv{}),
                  answer);
        EXPECT_EQ(clock->ticks, 4) << "the answer ends the wait";
        auto evs = approval_events();
        ASSERT_EQ(evs.size(), 1u) << "no expiry after an answer";
        const std::string id = request_id();
        // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the
        // fourth with 8, 9, a or b.
        EXPECT_TRUE(std::regex_match(
            id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << id;
        EXPECT_EQ(evs[0].payload, (Json{{"id", id},
                                        {"tool", "run_powershell"},
                                        {"action", "Remove-Item x"},
                                        {"reason", "deletes files or folders"}}));
        EXPECT_FALSE(broker.is_open(id));
        // The opposite answer is tried, and it is turned down because the request closed with the
        // first one.
        EXPECT_FALSE(broker.answer(id, !answer)) << "the first answer wins";
    }
}

TEST_F(BrokerTest, AllowedForTheSessionTheExactSameActionRunsAgainUnasked) {
    clock->on_tick = [&](int tick) {
        if (tick == 1) {
            // Allowing for the session also answers the open request, which is why
            // request_approval returns true without a separate call to answer.
            EXPECT_TRUE(broker.allow_for_session(request_id()));
        }
    };
    EXPECT_TRUE(
        broker.request_approval("run_powershell", "make install", "runs a program X", CallEnv{}));
    ASSERT_EQ(approval_events().size(), 1u);

    // The same text again: no card. Anything else, even one blank more or another reason or
    // tool, asks (and, unanswered, is denied).
    clock->on_tick = nullptr;
    // With no callback nobody can answer, so the approval below can only come from what the broker
    // remembered.
    recorder.emplace(*events);
    EXPECT_TRUE(
        broker.request_approval("run_powershell", "make install", "runs a program X", CallEnv{}));
    EXPECT_TRUE(approval_events().empty());
    struct Case {
        const char* tool;
        const char* action;
        const char* reason;
    };
    // Each case changes just one of tool, action and reason from the allowed request, which shows
    // that all three belong to the remembered key.
    for (const Case& c : {Case{"run_powershell", "make  install", "runs a program X"},
                          Case{"run_powershell", "make install; rm -rf d", "runs a program X"},
                          Case{"run_powershell", "make install", "after reading x.example"},
                          Case{"launch", "make install", "runs a program X"}}) {
        recorder.emplace(*events);
        EXPECT_FALSE(broker.request_approval(c.tool, c.action, c.reason, CallEnv{})) << c.action;
        EXPECT_EQ(approval_events().size(), 2u) << "asked, then expired: " << c.action;
    }
    EXPECT_FALSE(broker.allow_for_session("no-such-id"));
}

TEST_F(BrokerTest, NotifiesWithTheStartAndTheEndOfTheAction) {
    std::string action(100, 'a');
    // The text has 100 + 50 + 1 = 151 characters, as the two bytes at the end are one é. The
    // notice keeps the first 80 and the last 40, so 151 - 120 = 31 are reported as left out.
    // Counting bytes would give 32 or split the é.
    action += std::string(50, 'b') + "\xC3\xA9";
    clock->on_tick = [&](int) { broker.answer(request_id(), true); };
    EXPECT_TRUE(broker.request_approval("http_request", action, "sends data to an external service",
                                        CallEnv{}));
    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0].first, "RUVO needs your approval");
    EXPECT_EQ(notifier->shown[0].second, std::string(80, 'a') + " [… 31 more characters …] " +
                                             std::string(39, 'b') + "\xC3\xA9");
}

TEST_F(BrokerTest, AnswerGivenWhileChannelsAreToldCountsAtOnce) {
    // The chat card can be answered before the Telegram message has gone out.
    broker.set_remote_hook([&](const ApprovalRequest& req) {
        // The hook already finds the id in the recorder, so the event goes out before the hook is
        // called.
        EXPECT_EQ(req.id, request_id());
        EXPECT_EQ(req.reason, "force-kills a process");
        EXPECT_TRUE(broker.answer(req.id, true));
    });
    EXPECT_TRUE(broker.request_approval("run_powershell", "taskkill /im a.exe",
                                        "force-kills a process", CallEnv{}));
    // The answer came before the first sleep, so the broker must check for one before it starts to
    // wait.
    EXPECT_EQ(clock->ticks, 0);
}

TEST_F(BrokerTest, FailingChannelsAreIgnored) {
    notifier->fail = true;
    // The notifier returns an error while the hook throws, and neither may keep the request from
    // being answered through the event.
    broker.set_remote_hook(
        [](const ApprovalRequest&) { throw std::runtime_error("telegram down"); });
    clock->on_tick = [&](int) { broker.answer(request_id(), true); };
    EXPECT_TRUE(broker.request_approval("run_powershell", "shutdown /s",
                                        "shuts down or restarts the PC", CallEnv{}));
}

TEST_F(BrokerTest, SilenceExpiresAtTheLimit) {
    struct Case {
        bool scheduled;
        util::Millis limit;
    };
    for (const Case c : {Case{false, 180s}, Case{true, 45s}}) {
        clock->slept = 0ms;
        recorder.emplace(*events);
        CallEnv env;
        env.scheduled_run = c.scheduled;
        EXPECT_FALSE(broker.request_approval("run_powershell", "netsh x",
                                             "changes network or firewall settings", env));
        // The slept time grows in whole ticks, so this equality also requires each limit to be a
        // multiple of kApprovalTick.
        EXPECT_EQ(clock->slept, c.limit);
        expect_expired(request_id());
    }
}

TEST_F(BrokerTest, TheUsersStopEndsTheWaitAtOnce) {
    // The turn's token as the worker builds it: the user's stop joined to shutdown.
    std::stop_source user;
    std::stop_source shutdown;
    const util::StopJoin turn(user.get_token(), shutdown.get_token());
    CallEnv env;
    env.stop = turn.token();
    clock->on_tick = [&](int tick) {
        if (tick == 3) user.request_stop();
    };
    EXPECT_FALSE(broker.request_approval("run_powershell", "schtasks /create",
                                         "creates/changes a Windows scheduled task", env));
    EXPECT_EQ(clock->ticks, 3);
    // A stop is published as an expiry too, so listeners see the request close in the same way as
    // after silence.
    expect_expired(request_id());
}

TEST_F(BrokerTest, ShutdownEndsTheWait) {
    std::stop_source shutdown;
    CallEnv env;
    env.stop = shutdown.get_token();
    clock->on_tick = [&](int tick) {
        if (tick == 2) shutdown.request_stop();
    };
    EXPECT_FALSE(
        broker.request_approval("run_powershell", "icacls x", "changes file permissions", env));
    EXPECT_EQ(clock->ticks, 2);
    expect_expired(request_id());
}

TEST_F(BrokerTest, ApprovalsOffAllowsSilently) {
    // Shares the fixture's bus, notifier and clock, so anything this broker published, showed or
    // slept would be seen below.
    ApprovalBroker off{events, notifier, clock, /*enabled=*/false};
    bool hook_called = false;
    off.set_remote_hook([&](const ApprovalRequest&) { hook_called = true; });
    EXPECT_TRUE(
        off.request_approval("run_powershell", "Format-Volume D", "FORMATS a drive", CallEnv{}));
    EXPECT_TRUE(recorder->events().empty());
    EXPECT_TRUE(notifier->shown.empty());
    EXPECT_FALSE(hook_called);
    EXPECT_EQ(clock->ticks, 0);
}

TEST_F(BrokerTest, AnswerForUnknownIdReportsFalse) {
    // An id of the right form that was never issued and an empty one get the same plain refusal.
    EXPECT_FALSE(broker.answer("00000000-0000-4000-8000-000000000000", true));
    EXPECT_FALSE(broker.answer("", false));
}

TEST(ApprovalBrokerRealTime, AnswerFromAnotherThreadWakesTheWait) {
    auto events = std::make_shared<util::EventBus>();
    ApprovalBroker broker(events, nullptr, util::system_clock());
    std::mutex mu;
    std::condition_variable cv;
    std::string id;
    events->subscribe([&](const util::Event& e) {
        std::lock_guard lock(mu);
        id = e.payload["id"];
        cv.notify_all();
    });
    // Declared after everything it uses, so it is joined before the broker, the id and the mutex
    // are destroyed.
    std::jthread user([&] {
        std::unique_lock lock(mu);
        // The predicate is checked before sleeping, so an event published before this thread gets
        // here is not missed.
        cv.wait(lock, [&] { return !id.empty(); });
        std::string answered = id;
        // The lock is released before calling the broker, because the subscriber above takes the
        // same mutex and would block if the answer led to another event.
        lock.unlock();
        EXPECT_TRUE(broker.answer(answered, true));
    });
    EXPECT_TRUE(broker.request_approval("http_request", "POST https://x.example\n{}",
                                        "sends data to an external service", CallEnv{}));
}

}  // namespace
}  // namespace ruvo::tools
