#pragma once
// The agent's system prompt: persona, operating rules and tool habits.

#include <string>

#include "platform/host.hpp"

namespace ruvo::agent {

// The prompt for the given shell permission on the given machine. The permission changes only
// the sentence that ends the first line; the machine changes the words that name the operating
// system, its folders and its shell. Nothing that changes between turns (date, memories) is ever
// put into it.
std::string system_prompt(bool allow_shell, const platform::Host& host);

}  // namespace ruvo::agent
