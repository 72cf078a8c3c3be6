#pragma once
// ProcessList from /proc: each process's name, pid and resident memory, and a window title
// from an optional source (the window system's, asked once per listing), so that the list
// works the same without a display.
//
// The name is /proc/<pid>/comm, which the kernel cuts at 15 bytes; a cut name is completed
// from the command line (the program's own path, or the script an interpreter runs) when
// that begins with it. Processes that end while they are read are left out.

#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/process_list.hpp"

namespace ruvo::platform {

// Window titles by pid.
using WindowTitles = std::function<std::unordered_map<int, std::string>()>;

class ProcfsProcessList final : public ProcessList {
  public:
    explicit ProcfsProcessList(WindowTitles titles = {}, std::filesystem::path proc = "/proc")
        : titles_(std::move(titles)), proc_(std::move(proc)) {}
    util::Result<std::vector<ProcessEntry>> list() override;

  private:
    WindowTitles titles_;
    std::filesystem::path proc_;
};

}  // namespace ruvo::platform
