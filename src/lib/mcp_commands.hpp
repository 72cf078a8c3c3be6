#pragma once
// The settings view's commands for the user's tool servers: their list with each one's state,
// tools and last error, and adding, removing and turning one off. Each change is written to
// mcp.json and takes effect at once.

#include <vector>

#include "lib/commands.hpp"

namespace ruvo::lib {

void add_mcp_commands(std::vector<Command>& commands);

}  // namespace ruvo::lib
