#pragma once
// ChildProcess on POSIX systems: posix_spawn into a process group of its own, three pipes, and
// one reader thread that splits standard output and standard error into lines.

#include <memory>

#include "platform/child_process.hpp"

namespace ruvo::platform {

// `program` is the resolved path of spec.program.
util::Result<std::unique_ptr<ChildProcess>> start_posix_child(const std::filesystem::path& program,
                                                              const ChildSpec& spec,
                                                              ChildHandlers handlers);

}  // namespace ruvo::platform
