#pragma once
// Time source and interruptible waits. Everything that waits for seconds goes through
// a Clock so that tests can run time-based behaviour without sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace ruvo::util {

using TimePoint = std::chrono::system_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Waits for `d`; returns false when `stop` was requested before the time was up.
    virtual bool sleep_for(Millis d, std::stop_token stop = {}) = 0;

    std::int64_t now_ms() const {
        return std::chrono::duration_cast<Millis>(now().time_since_epoch()).count();
    }
};

// The wall clock; sleeps on a condition variable that a stop request wakes.
class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
    bool sleep_for(Millis d, std::stop_token stop = {}) override;
};

// Shared process-wide wall clock.
std::shared_ptr<Clock> system_clock();

// A clock for tests: time moves only when a sleep happens or `advance` is called.
// Every sleep is recorded and returns at once.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(TimePoint start = TimePoint{std::chrono::seconds{1'700'000'000}})
        : now_(start) {}
    TimePoint now() const override;
    bool sleep_for(Millis d, std::stop_token stop = {}) override;
    void advance(Millis d);
    void set(TimePoint t);
    std::vector<Millis> sleeps() const;
    Millis total_slept() const;

  private:
    mutable std::mutex mu_;
    TimePoint now_;
    std::vector<Millis> sleeps_;
};

}  // namespace ruvo::util
