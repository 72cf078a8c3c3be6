#pragma once
// Starts a program that belongs to the user's session and outlives the one starting it (RUVO
// started for a tool client that found none running).

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace ruvo::platform {

// `args` without the program itself. Succeeds once the program was started.
util::Result<void> start_program_detached(const std::filesystem::path& program,
                                          const std::vector<std::string>& args);

// This program's own executable (to start it again, or at login).
std::filesystem::path running_program();

}  // namespace ruvo::platform
