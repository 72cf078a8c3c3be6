#pragma once
// Which Python the document generator runs with. On Linux the python3 on PATH. On Windows the
// way people have it: the py launcher (`py -3`), then python.exe and python3.exe on PATH, each
// asked for its version, because the python.exe Windows itself puts on PATH (an alias in
// ...\Microsoft\WindowsApps) only opens the Microsoft Store and prints no version.

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/host.hpp"
#include "platform/process_runner.hpp"
#include "util/result.hpp"

namespace ruvo::tools {

struct PythonCommand {
    std::filesystem::path program;
    std::vector<std::string> leading_args;  // before the script: "-3" for the py launcher
};

// The interpreter to run, or the reason there is none in words for the user (what to install
// and from where).
util::Result<PythonCommand> find_python(platform::ProcessRunner& runner, platform::HostOs os,
                                        std::stop_token stop = {});

// The path is Windows' own stand-in for Python (an app execution alias in WindowsApps).
bool is_store_python_alias(const std::filesystem::path& program);

}  // namespace ruvo::tools
