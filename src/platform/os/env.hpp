#pragma once
// The process environment, read and written as UTF-8 text.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ruvo::os {

// The variable's value; nothing when it is not set.
std::optional<std::string> get_env(const std::string& name);

// Sets the variable unless it is already set (a value from the real environment wins).
// False when the system refused it.
bool set_env_if_unset(const std::string& name, const std::string& value);

// Removes the variable from this process (and so from every program it starts later).
void unset_env(const std::string& name);

// Every variable as (name, value), in no particular order.
std::vector<std::pair<std::string, std::string>> env_entries();

}  // namespace ruvo::os
