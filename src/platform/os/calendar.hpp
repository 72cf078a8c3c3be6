#pragma once
// Calendar fields of instants, in local time and in UTC.

#include <ctime>
#include <optional>

namespace ruvo::os {

// The local wall-clock fields of `t`; false when the system cannot convert it.
bool local_fields(std::time_t t, std::tm& out);

// The UTC fields of `t`; false when the system cannot convert it.
bool utc_fields(std::time_t t, std::tm& out);

// The instant whose UTC fields are `fields`, out-of-range fields carried over (a 32nd day is
// the next month's first); nothing when it cannot be represented.
std::optional<std::time_t> utc_instant(const std::tm& fields);

// Seconds the local clock is ahead of UTC at `t`.
std::optional<long> utc_offset_at(std::time_t t);

}  // namespace ruvo::os
