#pragma once
// The programs running on this machine, as the process table and the window system know them.

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace ruvo::platform {

struct ProcessEntry {
    std::string name;  // the program's name as the system reports it
    int pid = 0;
    std::uint64_t memory_bytes = 0;  // resident memory
    std::string window_title;        // a top-level window's title, empty when none is known
};

class ProcessList {
  public:
    virtual ~ProcessList() = default;
    // Every process the user may see, in ascending pid order.
    virtual util::Result<std::vector<ProcessEntry>> list() = 0;
};

}  // namespace ruvo::platform
