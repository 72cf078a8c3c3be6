#pragma once
#include <string>

#include "util/result.hpp"

namespace ruvo::platform {

// Desktop notifications ("toasts") with a title and a body.
class Notifier {
  public:
    virtual ~Notifier() = default;
    // Where the notifications go, for the start-up log.
    virtual std::string name() const { return "unnamed"; }
    virtual util::Result<void> notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace ruvo::platform
