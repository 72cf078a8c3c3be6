/*
 * Fans each event out synchronously, on the emitting thread, to the listeners registered at that
 * moment. One mutex guards the list and the handle counter.
 */
#include "util/events.hpp"

namespace ruvo::util {

int EventBus::subscribe(Listener listener) {
    std::lock_guard lock(mu_);
    int h = next_++;
    listeners_.emplace_back(h, std::move(listener));
    return h;
}

// An emit that has already copied the list can still call this listener afterwards.
void EventBus::unsubscribe(int handle) {
    std::lock_guard lock(mu_);
    std::erase_if(listeners_, [handle](const auto& p) { return p.first == handle; });
}

void EventBus::emit(std::string name, Json payload) {
    Event ev{std::move(name), std::move(payload)};
    std::vector<Listener> copy;
    {
        std::lock_guard lock(mu_);
        copy.reserve(listeners_.size());
        for (const auto& [h, l] : listeners_) copy.push_back(l);
    }
    // Listeners run outside the lock so they may emit or unsubscribe themselves.
    for (const auto& l : copy) l(ev);
}

}  // namespace ruvo::util
