#include <cstdlib>

#include "platform/os/env.hpp"

namespace ruvo::os {

std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

bool set_env_if_unset(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0) == 0;
}

}  // namespace ruvo::os
