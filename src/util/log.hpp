#pragma once
// Structured logging: a target (the module, e.g. "ruvo_lib"), a message and named fields,
// written to standard output through spdlog. Filtering follows `RUVO_LOG` directives:
// comma-separated, each a level ("debug") or a target with a level ("ruvo_lib=trace").
//
// Credentials never go into a field or a message.

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::util {

enum class LogLevel { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

using LogFields = std::vector<std::pair<std::string, std::string>>;

struct LogFilter {
    LogLevel default_level = LogLevel::Info;
    std::vector<std::pair<std::string, LogLevel>> targets;  // longest matching prefix wins

    bool enabled(std::string_view target, LogLevel level) const;
};

std::optional<LogLevel> parse_log_level(std::string_view text);

// Parses `RUVO_LOG`; a missing or invalid value gives plain "info".
LogFilter parse_log_filter(std::optional<std::string_view> directives);

// Installs the writer on standard output. `color` adds ANSI colour codes to the level.
void init_logging(const LogFilter& filter, bool color);

// Also writes every line to `file` (its folder is created), without colour. When the file
// would pass `max_bytes` it becomes `<stem>.1<ext>`, the older ones move up one, and only
// `files` files are kept in all. False when the file cannot be opened; lines then go to
// standard output alone.
bool add_log_file(const std::filesystem::path& file, std::size_t max_bytes, std::size_t files);

// Redirects log lines to a callback (tests); pass nullptr to restore standard output.
using LogSink = void (*)(const std::string& line, void* user);
void set_log_capture(LogSink sink, void* user);

bool log_enabled(std::string_view target, LogLevel level);
void log(LogLevel level, std::string_view target, std::string_view message,
         const LogFields& fields = {});

// The line as written: "LEVEL target: message key=value ..." (values quoted when they
// contain blanks or quotes).
std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            const LogFields& fields);

inline void log_info(std::string_view target, std::string_view msg, const LogFields& f = {}) {
    log(LogLevel::Info, target, msg, f);
}
inline void log_warn(std::string_view target, std::string_view msg, const LogFields& f = {}) {
    log(LogLevel::Warn, target, msg, f);
}
inline void log_error(std::string_view target, std::string_view msg, const LogFields& f = {}) {
    log(LogLevel::Error, target, msg, f);
}
inline void log_debug(std::string_view target, std::string_view msg, const LogFields& f = {}) {
    log(LogLevel::Debug, target, msg, f);
}
inline void log_trace(std::string_view target, std::string_view msg, const LogFields& f = {}) {
    log(LogLevel::Trace, target, msg, f);
}

}  // namespace ruvo::util
