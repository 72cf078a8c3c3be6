#pragma once
// The events waiting for one event-stream connection, and when they should be written.

#include <chrono>
#include <optional>
#include <string>

#include "util/events.hpp"

namespace ruvo::lib {

// Every event is written, in order. Most are due at once; a tick that changes nothing the
// page draws (the cat's state and facing) may wait up to `kTickHold` so that it travels with
// the next ones: a write for each of thirty ticks a second woke the page's engine processes
// each time, which cost more CPU than drawing the cat.
class EventQueue {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kTickHold{100};
    static constexpr std::size_t kMaxQueued = 10000;

    void push(const util::Event& e, Clock::time_point now);
    // When the queued events should be written; none when the queue is empty.
    std::optional<Clock::time_point> due() const;
    // All queued events as one piece of the stream, oldest first; the queue is empty after.
    std::string take();
    // More than kMaxQueued events waited: the reader stopped reading.
    bool overflow() const { return overflow_; }

  private:
    std::string frames_;  // the stream's text for the queued events
    std::size_t count_ = 0;
    std::optional<Clock::time_point> due_;
    std::optional<std::string> last_look_;  // state and facing of the last tick queued
    bool overflow_ = false;
};

// One server-sent event: its name line, one data line with the payload, a blank line.
std::string sse_frame(const util::Event& e);

}  // namespace ruvo::lib
