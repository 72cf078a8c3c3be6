#include <time.h>

#include "platform/os/calendar.hpp"

namespace ruvo::os {

bool local_fields(std::time_t t, std::tm& out) {
    return ::localtime_s(&out, &t) == 0;
}

bool utc_fields(std::time_t t, std::tm& out) {
    return ::gmtime_s(&out, &t) == 0;
}

std::optional<std::time_t> utc_instant(const std::tm& fields) {
    std::tm copy = fields;
    const std::time_t t = ::_mkgmtime(&copy);
    if (t == static_cast<std::time_t>(-1) &&
        !(copy.tm_year == 69 && copy.tm_mon == 11 && copy.tm_mday == 31 && copy.tm_hour == 23 &&
          copy.tm_min == 59 && copy.tm_sec == 59)) {
        return std::nullopt;
    }
    return t;
}

std::optional<long> utc_offset_at(std::time_t t) {
    // The local fields read as if they were UTC, less the instant itself.
    std::tm local{};
    if (::localtime_s(&local, &t) != 0) return std::nullopt;
    local.tm_isdst = 0;
    const std::time_t as_utc = ::_mkgmtime(&local);
    if (as_utc == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<long>(as_utc - t);
}

}  // namespace ruvo::os
