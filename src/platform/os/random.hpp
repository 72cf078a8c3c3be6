#pragma once
// Random bytes from the system's cryptographic generator.

#include <cstddef>

namespace ruvo::os {

// Fills `out` with `n` random bytes; false when the generator failed.
bool random_bytes(void* out, std::size_t n);

}  // namespace ruvo::os
