#pragma once
#include <string>

namespace ruvo::util {

// A random version-4 UUID, lower-case and hyphenated.
std::string new_uuid();

// Random bytes from the operating system's generator.
std::string random_bytes(std::size_t n);

}  // namespace ruvo::util
