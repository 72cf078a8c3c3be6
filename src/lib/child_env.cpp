#include "lib/child_env.hpp"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace ruvo::lib {

const std::vector<std::string>& withheld_variables() {
    static const std::vector<std::string> names = {"NVIDIA_API_KEY", "NVIDIA_BASE_URL",
                                                   "RUVO_KEY_HOST"};
    return names;
}

void withhold_secrets_from_children(const std::string& key) {
    for (const auto& name : withheld_variables()) ::unsetenv(name.c_str());
    // Too short a key would match unrelated values; real keys are far longer.
    if (key.size() < 8) return;
    std::vector<std::string> copies;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq == nullptr) continue;
        if (std::strstr(eq + 1, key.c_str()) != nullptr)
            copies.emplace_back(*e, static_cast<std::size_t>(eq - *e));
    }
    for (const auto& name : copies) ::unsetenv(name.c_str());
}

}  // namespace ruvo::lib
