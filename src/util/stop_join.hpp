#pragma once
// A stop token that fires when either of two others does: a turn's own cancellation joined to
// program shutdown, a long poll's caller joined to its owner's close.

#include <functional>
#include <stop_token>

namespace ruvo::util {

class StopJoin {
  public:
    StopJoin(std::stop_token a, std::stop_token b)
        : on_a_(std::move(a), forward()), on_b_(std::move(b), forward()) {}
    StopJoin(const StopJoin&) = delete;
    StopJoin& operator=(const StopJoin&) = delete;

    std::stop_token token() const { return source_.get_token(); }

  private:
    std::function<void()> forward() {
        return [this] { source_.request_stop(); };
    }

    std::stop_source source_;  // declared first: the callbacks may fire while they are built
    std::stop_callback<std::function<void()>> on_a_;
    std::stop_callback<std::function<void()>> on_b_;
};

}  // namespace ruvo::util
