#include "platform/posix/proc_stat.hpp"

#include <cstdlib>
#include <fstream>

namespace ruvo::platform {

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, so it runs to the
    // last closing one.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open ||
        close + 4 > stat.size())
        return std::nullopt;
    return ProcStat{static_cast<pid_t>(std::atoi(stat.c_str() + close + 4)),
                    stat.substr(open + 1, close - open - 1)};
}

}  // namespace ruvo::platform
