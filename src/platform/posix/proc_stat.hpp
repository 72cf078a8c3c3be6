#pragma once
// A process's parent and name, as /proc/<pid>/stat gives them.

#include <sys/types.h>

#include <optional>
#include <string>

namespace ruvo::platform {

struct ProcStat {
    pid_t parent = 0;
    std::string name;  // comm: cut by the kernel to 15 bytes
};

// Nothing when the process is gone or its line cannot be read.
std::optional<ProcStat> read_proc_stat(pid_t pid);

}  // namespace ruvo::platform
