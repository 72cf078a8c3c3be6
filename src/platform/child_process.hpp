#pragma once
// A program that keeps running beside RUVO and talks over its standard streams (a tool server):
// lines written to its standard input, each line of its standard output and standard error
// handed to a callback, and its end reported once.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace ruvo::platform {

struct ChildSpec {
    std::string program;  // a name looked up on PATH, or a path
    std::vector<std::string> args;
    // Added to (or replacing in) the child's environment, which is RUVO's own without its secrets.
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::filesystem::path> working_dir;
};

// Called on the child's reader thread, never after the ChildProcess is destroyed.
struct ChildHandlers {
    std::function<void(std::string line)> out_line;
    std::function<void(std::string line)> err_line;
    // Once, after both streams ended and the program was reaped; -1 when a signal ended it.
    std::function<void(int exit_code)> exited;
};

class ChildProcess {
  public:
    virtual ~ChildProcess() = default;  // ends the program (and what it started) if still running
    // Writes to its standard input; fails once the program closed it or ended.
    virtual util::Result<void> write(std::string_view bytes) = 0;
    // Closes its standard input, asks it to end, and kills it (and its group) after a grace time.
    virtual void terminate() = 0;
};

}  // namespace ruvo::platform
