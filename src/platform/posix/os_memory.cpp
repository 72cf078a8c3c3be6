#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/os/memory.hpp"

namespace ruvo::os {

std::optional<std::uint64_t> available_memory_bytes() {
    // MemAvailable counts the caches the kernel would drop for a newcomer as well as the free
    // pages; free pages alone would say a busy machine is nearly full.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    while (meminfo >> key >> value) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:") return value * 1024;
    }
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace ruvo::os
