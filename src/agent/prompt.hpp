#pragma once
// The agent's system prompt: persona, operating rules and tool habits.

#include <string>

namespace ruvo::agent {

// The prompt for the given shell permission. The two variants differ only in the sentence
// that ends the first line; nothing per-user (date, memories) is ever put into it.
std::string system_prompt(bool allow_shell);

}  // namespace ruvo::agent
