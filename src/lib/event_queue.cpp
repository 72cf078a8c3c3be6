#include "lib/event_queue.hpp"

#include <algorithm>
#include <utility>

#include "util/app_events.hpp"
#include "util/json_io.hpp"

namespace ruvo::lib {
namespace {

// What a tick shows: the page draws the cat from these two alone.
std::string look_of(const util::Json& payload) {
    return util::json_string(payload, "state", "") + '\n' +
           util::json_string(payload, "facing", "");
}

}  // namespace

std::string sse_frame(const util::Event& e) {
    return "event: " + e.name + "\ndata: " + util::dump_json(e.payload) + "\n\n";
}

void EventQueue::push(const util::Event& e, Clock::time_point now) {
    if (count_ >= kMaxQueued) {
        overflow_ = true;  // a reader that stopped reading is dropped, not buffered forever
        return;
    }
    frames_ += sse_frame(e);
    ++count_;
    bool urgent = e.name != util::event_name::kTick;
    if (!urgent) {
        std::string look = look_of(e.payload);
        urgent = look != last_look_;
        last_look_ = std::move(look);
    }
    const Clock::time_point at = urgent ? now : now + kTickHold;
    due_ = due_ ? std::min(*due_, at) : at;
}

std::optional<EventQueue::Clock::time_point> EventQueue::due() const {
    return due_;
}

std::string EventQueue::take() {
    count_ = 0;
    due_.reset();
    return std::exchange(frames_, {});
}

}  // namespace ruvo::lib
