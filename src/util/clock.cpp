/*
 * Implements a real clock whose waits end early on a stop request, and a manual one whose waits
 * return at once after moving its own time forward. The manual clock guards its time and its list
 * of sleeps with one mutex.
 */
#include "util/clock.hpp"

namespace ruvo::util {

// Nothing notifies this local condition variable, so the wait ends by timeout or through the stop
// token.
bool SystemClock::sleep_for(Millis d, std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Returns true only when the predicate (stop requested) fired before the timeout.
    bool stopped = cv.wait_for(lock, stop, d, [] { return false; });
    (void)stopped;
    return !stop.stop_requested();
}

std::shared_ptr<Clock> system_clock() {
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

TimePoint ManualClock::now() const {
    std::lock_guard lock(mu_);
    return now_;
}

bool ManualClock::sleep_for(Millis d, std::stop_token stop) {
    // A refused sleep is neither recorded nor added to the time.
    if (stop.stop_requested()) return false;
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    now_ += d;
    return true;
}

void ManualClock::advance(Millis d) {
    std::lock_guard lock(mu_);
    now_ += d;
}

void ManualClock::set(TimePoint t) {
    std::lock_guard lock(mu_);
    now_ = t;
}

std::vector<Millis> ManualClock::sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
}

Millis ManualClock::total_slept() const {
    std::lock_guard lock(mu_);
    Millis total{0};
    for (auto s : sleeps_) total += s;
    return total;
}

}  // namespace ruvo::util
