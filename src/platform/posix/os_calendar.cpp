/*
 * Converts between time_t and calendar fields through the C library, reporting failure as false or
 * an empty optional.
 */
#include "platform/os/calendar.hpp"

namespace ruvo::os {

bool local_fields(std::time_t t, std::tm& out) {
    return ::localtime_r(&t, &out) != nullptr;
}

bool utc_fields(std::time_t t, std::tm& out) {
    return ::gmtime_r(&t, &out) != nullptr;
}

std::optional<std::time_t> utc_instant(const std::tm& fields) {
    // timegm normalises its argument, so 32 January becomes 1 February in the copy, and the check
    // below sees those normalised fields.
    std::tm copy = fields;
    const std::time_t t = ::timegm(&copy);
    // -1 is also 1969-12-31 23:59:59, a real instant.
    if (t == static_cast<std::time_t>(-1) &&
        !(copy.tm_year == 69 && copy.tm_mon == 11 && copy.tm_mday == 31 && copy.tm_hour == 23 &&
          copy.tm_min == 59 && copy.tm_sec == 59)) {
        return std::nullopt;
    }
    return t;
}

std::optional<long> utc_offset_at(std::time_t t) {
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
    // Seconds east of UTC, daylight saving included: 7200 for UTC+2.
    return local.tm_gmtoff;
}

}  // namespace ruvo::os
