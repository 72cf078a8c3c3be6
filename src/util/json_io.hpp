#pragma once
// JSON store files: read whole, write whole (pretty, atomic).

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ruvo::util {

using Json = nlohmann::ordered_json;

// Values nested deeper than this are refused wherever JSON is read: files the agent itself can
// write and replies from the network alike. Real stores and payloads stay far below it.
inline constexpr std::size_t kJsonMaxDepth = 256;

// Parses `text`; the result is discarded (is_discarded()) when the text is not one JSON value
// or nests arrays and objects deeper than `max_depth`.
Json parse_json(std::string_view text, std::size_t max_depth = kJsonMaxDepth);

// Whether the arrays and objects of `text` nest no deeper than `max_depth` (brackets inside
// strings do not count), for callers that parse into another JSON type. Serialising a value
// recurses once per level: a value from outside must pass this before it is parsed.
bool json_nesting_within(std::string_view text, std::size_t max_depth = kJsonMaxDepth);

// Missing file, unreadable file, malformed or too deeply nested JSON: an error.
Result<Json> read_json_file(const std::filesystem::path& path);

// A store file that could not be used is moved aside as "<name>.corrupt-<UTC time>" (for
// example memory.json.corrupt-20261101T063000Z) before the store starts empty, so that the
// next save cannot overwrite what the user had; a warning under `target` names the new file.
// The new path, or nothing when the file is missing or could not be moved.
std::optional<std::filesystem::path> set_aside_corrupt(const std::filesystem::path& path,
                                                       const char* target);

// Pretty-printed with two-space indentation, written through write_file_atomic_private: the
// stores hold the user's conversations, memories and settings, for the user alone.
Result<void> write_json_file(const std::filesystem::path& path, const Json& value);

// Serialises without throwing on invalid UTF-8 (replaced by U+FFFD).
std::string dump_json(const Json& value, int indent = -1);

}  // namespace ruvo::util

namespace ruvo::util {

// Appends `text` as a JSON string literal (quotes included). Invalid UTF-8 becomes U+FFFD, as
// dump_json does; runs of plain characters are copied at once, which matters for the large
// request bodies sent on every model call.
void append_json_string(std::string& out, std::string_view text);

}  // namespace ruvo::util

namespace ruvo::util {

// Reading the members of a JSON object. Any value may be passed: one that is not an object
// has no members. The two-argument readers take the value itself.

// The member `key`, or nullptr when `j` is not an object or has no such member.
const Json* json_member(const Json& j, std::string_view key);

// A missing member and a value of another type both give nullopt, or the fallback.
std::optional<std::string> json_string(const Json& v);
std::optional<std::string> json_string(const Json& j, std::string_view key);
std::string json_string(const Json& j, std::string_view key, std::string_view fallback);

std::optional<bool> json_bool(const Json& v);
std::optional<bool> json_bool(const Json& j, std::string_view key);

// A JSON integer that fits a signed 64-bit value; larger ones and fractions do not count.
std::optional<std::int64_t> json_int(const Json& v);
std::optional<std::int64_t> json_int(const Json& j, std::string_view key);

// A non-negative JSON integer.
std::optional<std::uint64_t> json_uint(const Json& v);
std::optional<std::uint64_t> json_uint(const Json& j, std::string_view key);

// Any JSON number, as a double.
std::optional<double> json_number(const Json& j, std::string_view key);

// For records read back from files, where an optional member may be left out or written as
// null: both leave `out` as it is and return true. A value of another type returns false (the
// record is unusable).
bool json_optional(const Json& j, std::string_view key, std::optional<std::string>& out);
bool json_optional(const Json& j, std::string_view key, std::optional<bool>& out);
bool json_optional(const Json& j, std::string_view key, std::optional<std::uint64_t>& out);

}  // namespace ruvo::util
