#pragma once
// Starts a program that belongs to the user's session rather than to this one: it runs in a
// session of its own, with stdin/stdout/stderr on /dev/null, every signal at its default
// disposition and none blocked, no descriptor of ours beyond those three, and it is not our
// child (a short-lived middle process starts it and exits), so it never lingers as a zombie
// here and outlives this program.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace ruvo::platform {

struct DetachedStart {
    // Whether the program exited within the watch period, and how.
    bool exited = false;
    int exit_code = -1;  // -1 when it was killed by a signal
};

// Runs `program` (a full path) with `argv` (argv[0] included) in `working_dir`. When `watch`
// is positive, the call waits up to that long to see whether the program ends by itself.
// Fails with the system's reason when the program could not be started at all.
util::Result<DetachedStart> start_detached(const std::filesystem::path& program,
                                           const std::vector<std::string>& argv,
                                           const std::filesystem::path& working_dir,
                                           std::chrono::milliseconds watch = {});

}  // namespace ruvo::platform
