#include <windows.h>

#include "platform/os/memory.hpp"

namespace ruvo::os {

std::optional<std::uint64_t> available_memory_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
    return status.ullAvailPhys;
}

}  // namespace ruvo::os
