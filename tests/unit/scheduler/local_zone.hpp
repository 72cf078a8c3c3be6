#pragma once
// Runs a test in a fixed local time zone and restores the previous one afterwards.

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ruvo::testing {

class LocalZone {
  public:
    explicit LocalZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    std::optional<std::string> old_;
};

// Epoch milliseconds of a UTC wall-clock time.
inline std::int64_t utc_ms(int y, int mon, int d, int h, int min, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = min;
    tm.tm_sec = s;
    return static_cast<std::int64_t>(::timegm(&tm)) * 1000;
}

}  // namespace ruvo::testing
