#pragma once
// The event channel: every event of the back end ("ruvo://chat", "ruvo://state", ...) leaves
// through one EventBus. The page bridge subscribes to it; tests subscribe directly.
// emit() may be called from any thread.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "util/json_io.hpp"

namespace ruvo::util {

struct Event {
    std::string name;
    Json payload;
};

class EventBus {
  public:
    using Listener = std::function<void(const Event&)>;

    // Returns a handle for unsubscribe().
    int subscribe(Listener listener);
    void unsubscribe(int handle);
    void emit(std::string name, Json payload);

  private:
    std::mutex mu_;
    int next_ = 1;
    std::vector<std::pair<int, Listener>> listeners_;
};

}  // namespace ruvo::util
