#pragma once
// The agent's system prompt: persona, operating rules and tool habits.

#include <string>
#include <vector>

#include "memory/memory_store.hpp"
#include "platform/host.hpp"

namespace ruvo::agent {

// The prompt for the given shell permission on the given machine. The permission changes only
// the sentence that ends the first line; the machine changes the words that name the operating
// system, its folders and its shell. Nothing that changes between turns (date, memories) is ever
// put into it.
std::string system_prompt(bool allow_shell, const platform::Host& host);

// The notes the automatic recall found, as the model is shown them: the user's own as a system
// message; those saved after reading outside content as notes of the assistant's, marked as
// such, never as instructions. Empty when there are none of a kind.
struct RecalledMessages {
    std::string system;  // "Relevant things you remember from past sessions:\n" + lines
    std::string notes;   // the marked notes, for an assistant message
};
RecalledMessages recalled_messages(const std::vector<memory::Memory>& notes);

}  // namespace ruvo::agent
