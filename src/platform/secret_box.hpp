#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ruvo::platform {

// Protects bytes for the current user. `unprotect` fails for anything that `protect`
// did not produce for this user.
class SecretBox {
  public:
    virtual ~SecretBox() = default;
    virtual util::Result<std::string> protect(std::string_view plain) = 0;
    virtual util::Result<std::string> unprotect(std::string_view sealed) = 0;
};

// The current user's box as this system keeps it: what the settings' sealed values open with.
std::shared_ptr<SecretBox> make_user_secret_box();

}  // namespace ruvo::platform
