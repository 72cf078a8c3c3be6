/*
 * Turns the JSON arguments of a tool call into typed values, and wraps tools in closures built on
 * those readers. Readers of required arguments return a util::Result whose error names the key,
 * while optional ones give std::nullopt or a fallback. Both integer readers convert through the
 * same helper, so they agree on truncation and saturation. Nothing is kept between calls.
 */
#include "tools/args.hpp"

#include <cmath>
#include <limits>

#include "util/path_text.hpp"

namespace ruvo::tools {
namespace {

std::optional<std::int64_t> number_as_int(const Json& v) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Unsigned values are tested first because the JSON library counts them as integers too; read
    // as signed, 2^63 would come out negative instead of saturating.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // NaN compares false with both bounds below, and casting it to an integer is undefined
        // behaviour.
        if (std::isnan(d)) return 0;
        // 2^63 is exactly representable; anything at or above it saturates.
        if (d >= 9223372036854775808.0) return kMax;
        if (d <= -9223372036854775808.0) return kMin;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    return std::nullopt;
}

}  // namespace

util::Result<std::string> arg_str(const Json& args, const std::string& key) {
    auto v = util::json_string(args, key);
    if (!v) return util::Error("missing string argument '" + key + "'");
    return std::move(*v);
}

std::string expand_home(const std::string& path, const std::filesystem::path& home) {
    // `~/docs` with home `/home/u` gives `/home/u/docs`, since substr(1) drops the tilde and keeps
    // the slash. `~bob/x` comes back unchanged.
    if (path != "~" && !path.starts_with("~/")) return path;
    if (home.empty()) return path;
    return util::utf8_bytes_of(home) + path.substr(1);
}

util::Result<std::string> arg_path(const Json& args, const std::string& key,
                                   const std::filesystem::path& home) {
    auto v = arg_str(args, key);
    if (!v) return v;
    return expand_home(*v, home);
}

util::Result<std::int64_t> arg_int(const Json& args, const std::string& key) {
    const Json* v = util::json_member(args, key);
    std::optional<std::int64_t> n = v == nullptr ? std::nullopt : number_as_int(*v);
    if (!n) return util::Error("missing integer argument '" + key + "'");
    return *n;
}

std::optional<std::string> opt_str(const Json& args, const std::string& key) {
    return util::json_string(args, key);
}

bool opt_bool(const Json& args, const std::string& key) {
    return util::json_bool(args, key).value_or(false);
}

double opt_number(const Json& args, const std::string& key, double fallback) {
    return util::json_number(args, key).value_or(fallback);
}

std::optional<std::int64_t> opt_int(const Json& args, const std::string& key) {
    const Json* v = util::json_member(args, key);
    return v == nullptr ? std::nullopt : number_as_int(*v);
}

ToolHandler with_string_arg(
    std::string key, std::function<ToolResult(const std::string& value, const CallEnv& env)> run) {
    // The closure owns its key and `run`, so it can be called after this function has returned.
    return [key = std::move(key), run = std::move(run)](const Json& args,
                                                        const CallEnv& env) -> ToolResult {
        auto value = arg_str(args, key);
        if (!value) return value.error();
        return run(*value, env);
    };
}

EffectFn writes_path_arg(std::string key, std::filesystem::path home) {
    return [key = std::move(key),
            home = std::move(home)](const Json& args) -> std::optional<CallEffect> {
        auto path = arg_path(args, key, home);
        // A missing path yields no effect here rather than an error.
        if (!path.ok()) return std::nullopt;
        return CallEffect{CallEffect::Kind::Writes, *path, ""};
    };
}

}  // namespace ruvo::tools
