#include <time.h>

#include <cstdint>

#include "platform/os/calendar.hpp"

namespace ruvo::os {

namespace {

// The C runtime converts only instants from 1970 to the year 3000; the others (a date before
// 1970, the last second of the year 9999) are converted here, in the proleptic Gregorian
// calendar, from years 1 to 9999.
constexpr std::int64_t kFirstInstant = -62135596800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t kLastInstant = 253402300799;   // 9999-12-31T23:59:59Z
constexpr std::int64_t kRuntimeLast = 32535215999;    // 3000-12-31T23:59:59Z

bool civil_fields(std::int64_t t, std::tm& out) {
    if (t < kFirstInstant || t > kLastInstant) return false;
    std::int64_t days = t / 86400;
    std::int64_t secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Days since 1970-01-01 to a date (the era-based method: 400-year eras of 146097 days).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    out = std::tm{};
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = static_cast<int>(month - 1);
    out.tm_mday = static_cast<int>(day);
    out.tm_hour = static_cast<int>(secs / 3600);
    out.tm_min = static_cast<int>(secs / 60 % 60);
    out.tm_sec = static_cast<int>(secs % 60);
    out.tm_yday = kDaysBefore[out.tm_mon] + out.tm_mday - 1 + (leap && out.tm_mon > 1 ? 1 : 0);
    out.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    out.tm_isdst = 0;
    return true;
}

}  // namespace

bool local_fields(std::time_t t, std::tm& out) {
    if (::localtime_s(&out, &t) == 0) return true;
    // Outside the runtime's range: the UTC fields shifted by the offset at the nearest instant
    // it converts.
    const std::time_t near = t < 0 ? 0 : (t > kRuntimeLast ? kRuntimeLast : t);
    if (near == t) return false;
    const auto offset = utc_offset_at(near);
    if (!offset) return false;
    return civil_fields(static_cast<std::int64_t>(t) + *offset, out);
}

bool utc_fields(std::time_t t, std::tm& out) {
    if (::gmtime_s(&out, &t) == 0) return true;
    return civil_fields(t, out);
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
