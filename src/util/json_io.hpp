#pragma once
// JSON store files: read whole, write whole (pretty, atomic).

#include <filesystem>
#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace ruvo::util {

using Json = nlohmann::ordered_json;

// Missing file, unreadable file or malformed JSON: an error.
Result<Json> read_json_file(const std::filesystem::path& path);

// Pretty-printed with two-space indentation, written through write_file_atomic.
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
