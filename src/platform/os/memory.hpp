#pragma once
// How much memory the machine can still give: what a new allocation of this size would get
// without swapping out other programs.

#include <cstdint>
#include <optional>

namespace ruvo::os {

// Bytes of memory available to start new work (the kernel's estimate, not merely the free
// pages); nullopt when the system does not say.
std::optional<std::uint64_t> available_memory_bytes();

}  // namespace ruvo::os
