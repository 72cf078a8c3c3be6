/*
 * Checks that the bus hands events to its current subscribers, lets a listener call back into it,
 * and loses nothing when threads emit at once. EventRecorder is the observer in most tests: it
 * subscribes for its own lifetime and keeps what it receives for later comparison.
 */
#include "util/events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "event_recorder.hpp"

namespace ruvo::util {
namespace {

TEST(EventBus, DeliversToEverySubscriberUntilUnsubscribed) {
    EventBus bus;
    std::vector<std::string> a, b;
    int ha = bus.subscribe([&](const Event& e) { a.push_back(e.name + ":" + e.payload.dump()); });
    bus.subscribe([&](const Event& e) { b.push_back(e.name); });

    bus.emit("ruvo://state", {{"busy", true}});
    bus.unsubscribe(ha);
    bus.emit("ruvo://chat", Json::object());

    EXPECT_EQ(a, std::vector<std::string>{"ruvo://state:{\"busy\":true}"});
    EXPECT_EQ(b, (std::vector<std::string>{"ruvo://state", "ruvo://chat"}));
}

TEST(EventBus, ListenerMayEmitAndUnsubscribeItselfWithoutDeadlock) {
    EventBus bus;
    testing::EventRecorder rec(bus);
    // Declared ahead of subscribe because the lambda captures it by reference and the handle is
    // known only once subscribe returns; an event emitted earlier would unsubscribe 0.
    int self = 0;
    self = bus.subscribe([&](const Event& e) {
        if (e.name == "first") {
            bus.unsubscribe(self);
            bus.emit("second", Json::object());
        }
    });
    bus.emit("first", Json::object());
    bus.emit("first", Json::object());  // the listener is gone: no third event
    // The recorder subscribed before the listener, so it gets the outer "first" ahead of the
    // nested "second". A listener still subscribed at the second emit would raise the count to 4.
    auto names = rec.events();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].name, "first");
    EXPECT_EQ(names[1].name, "second");
    EXPECT_EQ(names[2].name, "first");
}

TEST(EventRecorder, FiltersByNameAndStopsWhenDestroyed) {
    EventBus bus;
    {
        testing::EventRecorder rec(bus);
        bus.emit("ruvo://log", {{"n", 1}});
        bus.emit("ruvo://chat", {{"n", 2}});
        bus.emit("ruvo://log", {{"n", 3}});
        auto logs = rec.named("ruvo://log");
        ASSERT_EQ(logs.size(), 2u);
        EXPECT_EQ(logs[1].payload["n"], 3);
    }
    bus.emit("ruvo://log", Json::object());  // no recorder left to call
}

TEST(EventBus, EmitsFromManyThreads) {
    EventBus bus;
    testing::EventRecorder rec(bus);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&bus, t] {
            for (int i = 0; i < 250; ++i) bus.emit("ev", {{"t", t}, {"i", i}});
        });
    }
    // Joining before the count makes sure all 4 * 250 emits are done; their order is left open.
    for (auto& th : threads) th.join();
    EXPECT_EQ(rec.events().size(), 1000u);
}

}  // namespace
}  // namespace ruvo::util
