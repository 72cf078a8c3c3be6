#pragma once
#include <cstdint>
#include <string>

namespace ruvo::util {

// Local wall-clock text "%Y-%m-%d %H:%M" of epoch milliseconds; "?" when not convertible
// (including years outside 0..9999).
std::string format_local_time(std::int64_t epoch_ms);

// The same with any strftime pattern; "?" when not convertible.
std::string format_local_time(std::int64_t epoch_ms, const char* pattern);

}  // namespace ruvo::util
