#include "fuzz_support.hpp"

#include "util/log.hpp"

namespace {

// Log lines are still formatted (fuzzed texts pass through the formatter) but go nowhere,
// so that a target's output stays the fuzzer's own.
struct QuietLogs {
    QuietLogs() {
        ruvo::util::LogFilter all;
        all.default_level = ruvo::util::LogLevel::Trace;
        ruvo::util::init_logging(all, false);
        ruvo::util::set_log_capture([](const std::string&, void*) {}, nullptr);
    }
} quiet_logs;

}  // namespace
