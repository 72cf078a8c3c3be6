#include "util/time_format.hpp"

#include <ctime>
#include <limits>

#include "platform/os/calendar.hpp"

namespace ruvo::util {

std::string format_local_time(std::int64_t epoch_ms, const char* pattern) {
    // Floor division so that times before 1970 land in the right second.
    std::int64_t secs = epoch_ms / 1000;
    if (epoch_ms % 1000 < 0) --secs;
    if (secs < std::numeric_limits<std::time_t>::min() ||
        secs > std::numeric_limits<std::time_t>::max()) {
        return "?";
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (!os::local_fields(t, tm)) return "?";
    // Only four-digit years make a wall-clock text; far-off instants (a corrupt record's
    // huge number) are as unconvertible as an overflow.
    const long year = 1900L + tm.tm_year;
    if (year < 0 || year > 9999) return "?";
    char buf[128];
    std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    if (n == 0) return "?";
    return std::string(buf, n);
}

std::string format_local_time(std::int64_t epoch_ms) {
    return format_local_time(epoch_ms, "%Y-%m-%d %H:%M");
}

}  // namespace ruvo::util
