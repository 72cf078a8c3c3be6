#pragma once
// ChildProcess on Windows: the program in a Job Object of its own, three pipes, a reader thread
// per output stream splitting it into lines, and a watcher that ends the tree after a grace.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.hpp"

namespace ruvo::platform::win {

// The environment block a child gets: this process's variables without its secrets, then
// `extra` added or replacing (names compared without case, as Windows does), sorted by name.
std::wstring child_environment_block(const std::vector<std::pair<std::string, std::string>>& extra);

// `program` is the resolved path of spec.program.
util::Result<std::unique_ptr<ChildProcess>> start_windows_child(
    const std::filesystem::path& program, const ChildSpec& spec, ChildHandlers handlers);

}  // namespace ruvo::platform::win
