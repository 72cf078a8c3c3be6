#pragma once
// Argument readers shared by every tool. Required arguments fail with fixed texts the model
// understands; optional ones are read leniently.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tools/tool_registry.hpp"

namespace ruvo::tools {

// The member `key` when `args` is an object and the member is a JSON string;
// else the error "missing string argument '<key>'".
util::Result<std::string> arg_str(const Json& args, const std::string& key);

// A handler that reads the required string argument `key` before anything else and hands it
// to `run`.
ToolHandler with_string_arg(
    std::string key, std::function<ToolResult(const std::string& value, const CallEnv& env)> run);

// Like arg_str, for a path: a leading "~" or "~/" stands for the home folder `home`, as the
// model is told; nothing else in the path is expanded.
util::Result<std::string> arg_path(const Json& args, const std::string& key,
                                   const std::filesystem::path& home);

// For the tainted-turn gate: a call that writes the file named by its argument `key` (a
// leading "~" stands for `home`).
EffectFn writes_path_arg(std::string key, std::filesystem::path home);

// `path` with a leading "~" or "~/" replaced by `home` (unchanged when `home` is empty).
std::string expand_home(const std::string& path, const std::filesystem::path& home);

// A JSON number as a signed 64-bit integer: integers as they are (unsigned values above the
// signed range saturate), fractions truncated toward zero and saturated;
// else the error "missing integer argument '<key>'". A number inside a string is missing.
util::Result<std::int64_t> arg_int(const Json& args, const std::string& key);

// Absent unless the member is a JSON string.
std::optional<std::string> opt_str(const Json& args, const std::string& key);
// True only for JSON true.
bool opt_bool(const Json& args, const std::string& key);
// Any JSON number, else the default.
double opt_number(const Json& args, const std::string& key, double fallback);
// A JSON number read like arg_int, else nullopt.
std::optional<std::int64_t> opt_int(const Json& args, const std::string& key);

}  // namespace ruvo::tools
