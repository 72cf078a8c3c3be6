/*
 * Reads and changes the process environment through the C library, handing values back as owned
 * strings.
 */
#include <cstdlib>

#include "platform/os/env.hpp"

extern char** environ;

namespace ruvo::os {

std::optional<std::string> get_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

bool set_env_if_unset(const std::string& name, const std::string& value) {
    // Also true when the variable already existed, in which case its value stays.
    return ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0) == 0;
}

void unset_env(const std::string& name) {
    ::unsetenv(name.c_str());
}

std::vector<std::pair<std::string, std::string>> env_entries() {
    std::vector<std::pair<std::string, std::string>> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry(*e);
        // The first '=' splits, so A=b=c gives the name A and the value b=c.
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

}  // namespace ruvo::os
