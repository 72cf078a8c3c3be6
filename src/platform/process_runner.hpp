#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "util/result.hpp"

namespace ruvo::platform {

struct ProcessSpec {
    std::string program;  // a name looked up on PATH, or a path
    std::vector<std::string> args;
    std::chrono::milliseconds timeout{90'000};
    std::optional<std::filesystem::path> working_dir;
    // Bytes kept per stream; the rest is still drained (so the child never blocks) but dropped.
    std::size_t max_output_bytes = 16u << 20;
    // The child's standard input; without it stdin is closed (reads see end of file at once).
    std::optional<std::string> stdin_text;
};

struct ProcessOutput {
    int exit_code = -1;  // -1 when killed by a signal or by the time limit
    bool timed_out = false;
    bool stopped = false;  // killed because a stop was requested on the token
    std::string out;
    std::string err;
};

// Starts programs with an argument vector (never through a shell), stdin closed or fed
// ProcessSpec::stdin_text, both output pipes drained together (while stdin is written), and a
// hard time limit that kills the whole process group. A stop request on the token kills it as
// well.
//
// run() fails with kSpawnFailed, of kind ErrorKind::SpawnFailed and with the system's reason as
// cause, when the program could not be started, and with kWaitFailed (kind Failed) when waiting
// for a started program failed (it is killed). A time limit or a stop is not an error: it shows
// in the output's timed_out and stopped.
inline constexpr const char* kSpawnFailed = "could not start the program";
inline constexpr const char* kWaitFailed = "waiting for the program failed";

class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;
    // A spawn failure is an error; a program that ran (whatever its exit code) is output.
    virtual util::Result<ProcessOutput> run(const ProcessSpec& spec, std::stop_token stop = {}) = 0;
    // The full path of the first name found on PATH.
    virtual std::optional<std::filesystem::path> find_program(const std::string& name) = 0;
    // Starts a program that keeps running and talks over its standard streams. Runners that
    // cannot do that refuse.
    virtual util::Result<std::unique_ptr<ChildProcess>> start_child(const ChildSpec& /*spec*/,
                                                                    ChildHandlers /*handlers*/) {
        return util::Error("long-running programs are not supported here");
    }
};

}  // namespace ruvo::platform
