#include "lib/child_env.hpp"

#include "platform/os/env.hpp"

namespace ruvo::lib {

const std::vector<std::string>& withheld_variables() {
    static const std::vector<std::string> names = {"NVIDIA_API_KEY", "NVIDIA_BASE_URL",
                                                   "RUVO_KEY_HOST"};
    return names;
}

void withhold_secrets_from_children(const std::string& key) {
    for (const auto& name : withheld_variables()) os::unset_env(name);
    // Too short a key would match unrelated values; real keys are far longer.
    if (key.size() < 8) return;
    for (const auto& [name, value] : os::env_entries()) {
        if (value.find(key) != std::string::npos) os::unset_env(name);
    }
}

}  // namespace ruvo::lib
