/*
 * Filters log lines per target, formats them as text and hands them to a capture callback or to
 * spdlog. One process-wide state holds the filter, the logger and the callback behind a shared
 * mutex: log and log_enabled read it under a shared lock, while init_logging, add_log_file and
 * set_log_capture change it under an exclusive one. init_logging has to come before add_log_file,
 * because it creates the logger that the file sink joins. Calling it again installs a new logger
 * with standard output alone, so file sinks added earlier are dropped.
 */
#include "util/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <shared_mutex>

#include "platform/os/file.hpp"
#include "util/enum_words.hpp"
#include "util/text.hpp"

namespace ruvo::util {
namespace {

// capture and capture_user form a pair and change together under mu, so a line cannot reach one
// callback with the pointer meant for another.
struct LogState {
    std::shared_mutex mu;
    LogFilter filter;
    std::shared_ptr<spdlog::logger> logger;
    LogSink capture = nullptr;
    void* capture_user = nullptr;
};

// The function-local static is built on first use, so the state is ready even for a call made
// while globals are still being constructed.
LogState& state() {
    static LogState s;
    return s;
}

spdlog::level::level_enum to_spdlog(LogLevel l) {
    switch (l) {
        case LogLevel::Trace:
            return spdlog::level::trace;
        case LogLevel::Debug:
            return spdlog::level::debug;
        case LogLevel::Info:
            return spdlog::level::info;
        case LogLevel::Warn:
            return spdlog::level::warn;
        case LogLevel::Error:
            return spdlog::level::err;
        case LogLevel::Off:
            return spdlog::level::off;
    }
    return spdlog::level::info;
}

constexpr EnumWord<LogLevel> kLevelNames[] = {
    {LogLevel::Trace, "TRACE"}, {LogLevel::Debug, "DEBUG"}, {LogLevel::Info, "INFO"},
    {LogLevel::Warn, "WARN"},   {LogLevel::Error, "ERROR"}, {LogLevel::Off, "OFF"},
};

std::string_view level_name(LogLevel l) {
    return word_of(kLevelNames, l, "INFO");
}

// An empty value is quoted too, so that it shows as key="" and not as a key with nothing after it.
bool needs_quotes(std::string_view v) {
    if (v.empty()) return true;
    for (char c : v) {
        if (c == ' ' || c == '"' || c == '=' || c == '\n' || c == '\t' || c == '\r') return true;
    }
    return false;
}

void append_quoted(std::string& out, std::string_view v) {
    out += quote_escaped(v);
}

// Upper-case level names ("WARN", not spdlog's "warning").
class LevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        // Indexed by spdlog's own level numbers, which have critical between err and off; hence
        // ERROR twice. The names are padded to five characters so that the messages line up.
        static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", " INFO", " WARN",
                                                      "ERROR", "ERROR", "  OFF"};
        auto idx = static_cast<std::size_t>(msg.level);
        std::string_view name = idx < std::size(kNames) ? kNames[idx] : "?";
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

}  // namespace

std::optional<LogLevel> parse_log_level(std::string_view text) {
    std::string t = ascii_lower(trim(text));
    if (t == "trace") return LogLevel::Trace;
    if (t == "debug") return LogLevel::Debug;
    if (t == "info") return LogLevel::Info;
    if (t == "warn" || t == "warning") return LogLevel::Warn;
    if (t == "error") return LogLevel::Error;
    if (t == "off") return LogLevel::Off;
    return std::nullopt;
}

// The longest matching name decides, whatever the order. With "ruvo=error,ruvo::net=debug" the
// target "ruvo::net::http" matches both and gets Debug, since 9 characters beat 4; "ruvo_lib"
// matches neither, because "_lib" does not start with "::".
bool LogFilter::enabled(std::string_view target, LogLevel level) const {
    LogLevel threshold = default_level;
    std::size_t best = 0;
    bool matched = false;
    for (const auto& [name, lvl] : targets) {
        // A directive for "ruvo_lib" also covers "ruvo_lib::commands".
        bool hit = target == name ||
                   (target.starts_with(name) && target.substr(name.size()).starts_with("::"));
        // With >= the later of two directives for the same name wins.
        if (hit && (!matched || name.size() >= best)) {
            threshold = lvl;
            best = name.size();
            matched = true;
        }
    }
    // Off is the highest level, so the comparison alone would let a line logged at Off pass a
    // threshold of Off.
    return threshold != LogLevel::Off && level >= threshold;
}

// Directives collect in `parsed` while `filter` keeps the defaults, so one bad directive discards
// the good ones as well: "debug,ruvo_lib=loud" gives plain Info, not Debug.
LogFilter parse_log_filter(std::optional<std::string_view> directives) {
    LogFilter filter;
    if (!directives || trim(*directives).empty()) return filter;
    LogFilter parsed;
    bool any = false;
    for (const std::string& raw : split(*directives, ',')) {
        std::string_view d = trim(raw);
        if (d.empty()) continue;
        auto eq = d.find('=');
        if (eq == std::string_view::npos) {
            if (auto lvl = parse_log_level(d)) {
                parsed.default_level = *lvl;
                any = true;
            } else {
                // A bare target name enables everything for it.
                parsed.targets.emplace_back(std::string(d), LogLevel::Trace);
                any = true;
            }
            continue;
        }
        std::string_view name = trim(d.substr(0, eq));
        auto lvl = parse_log_level(d.substr(eq + 1));
        if (name.empty() || !lvl) return filter;  // invalid directive: plain "info"
        parsed.targets.emplace_back(std::string(name), *lvl);
        any = true;
    }
    if (!any) return filter;
    // Without a global level only the named targets log (like "ruvo_lib=debug" alone).
    bool has_global = false;
    for (const std::string& raw : split(*directives, ',')) {
        if (parse_log_level(trim(raw))) has_global = true;
    }
    // The default becomes Error, not Off, so errors from targets that were not named still pass.
    if (!has_global) parsed.default_level = LogLevel::Error;
    return parsed;
}

// The level is left out of the result: log puts it in front for the capture callback, and the
// spdlog formatter does so for the sinks. A field path with the value "a b" ends the line as
// path="a b".
std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            const LogFields& fields) {
    std::string line;
    line.reserve(64 + message.size());
    line += target;
    line += ": ";
    line += message;
    for (const auto& [k, v] : fields) {
        line += ' ';
        line += k;
        line += '=';
        if (needs_quotes(v)) {
            append_quoted(line, v);
        } else {
            line += v;
        }
    }
    (void)level;
    return line;
}

namespace {

// Returns a new formatter each time, since a sink owns the one it is given. The flag is added
// before set_pattern because the pattern is compiled there, and the literal Z holds only because
// the time type is utc.
std::unique_ptr<spdlog::formatter> line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%*%$ %v");
    return formatter;
}

}  // namespace

void init_logging(const LogFilter& filter, bool color) {
    auto& s = state();
    std::unique_lock lock(s.mu);
    s.filter = filter;
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(
        color ? spdlog::color_mode::automatic : spdlog::color_mode::never);
    auto logger = std::make_shared<spdlog::logger>("ruvo", sink);
    // Filtering is ours (per target); spdlog passes everything on.
    logger->set_level(spdlog::level::trace);
    logger->set_formatter(line_formatter());
    // Trace is the lowest level, so every line is flushed at once and the last ones before a crash
    // are not left in a buffer.
    logger->flush_on(spdlog::level::trace);
    s.logger = logger;
}

// `files` includes the current file: 5 keeps four rotated ones, while 1 or 0 keeps none.
bool add_log_file(const std::filesystem::path& file, std::size_t max_bytes, std::size_t files) {
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> sink;
    try {
        std::filesystem::create_directories(file.parent_path());
        // Each file is made owner-only before the sink opens it, and a link left in its place
        // is removed rather than written through.
        spdlog::file_event_handlers handlers;
        handlers.before_open = [](const spdlog::filename_t& name) {
            std::error_code ec;
            const std::filesystem::path p(name);
            auto out = os::OutFile::open(p, os::OutMode::Append, os::Access::Private, false, ec);
            if (ec == os::FileError::is_link && std::filesystem::remove(p, ec))
                out = os::OutFile::open(p, os::OutMode::Append, os::Access::Private, false, ec);
        };
        // spdlog counts the rotated files besides the current one.
        sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            file.string(), max_bytes, files > 1 ? files - 1 : 0, false, handlers);
    } catch (const std::exception&) {
        return false;
    }
    // The colour marks (%^ %$) write nothing on a file sink.
    sink->set_formatter(line_formatter());
    // The lock is taken only now, so that opening the file does not hold up other threads that
    // log.
    auto& s = state();
    std::unique_lock lock(s.mu);
    if (!s.logger) return false;
    // Needs the exclusive lock: log walks this list of sinks while holding only the shared one.
    s.logger->sinks().push_back(std::move(sink));
    return true;
}

// Waits for running log calls to finish, so after it returns the previous callback is no longer in
// use and its `user` may be released. Calling it from inside a callback would deadlock, as log
// still holds the lock there.
void set_log_capture(LogSink sink, void* user) {
    auto& s = state();
    std::unique_lock lock(s.mu);
    s.capture = sink;
    s.capture_user = user;
}

bool log_enabled(std::string_view target, LogLevel level) {
    auto& s = state();
    std::shared_lock lock(s.mu);
    return s.filter.enabled(target, level);
}

void log(LogLevel level, std::string_view target, std::string_view message,
         const LogFields& fields) {
    auto& s = state();
    std::shared_lock lock(s.mu);
    if (!s.filter.enabled(target, level)) return;
    std::string line = format_log_line(level, target, message, fields);
    // The callback replaces the sinks and needs no init_logging, but the filter above still
    // applies to it.
    if (s.capture != nullptr) {
        s.capture(std::string(level_name(level)) + " " + line, s.capture_user);
        return;
    }
    if (!s.logger) return;
    // The line is passed as an argument, not as the format string, so braces in a message are not
    // read as placeholders.
    s.logger->log(to_spdlog(level), "{}", line);
}

}  // namespace ruvo::util
