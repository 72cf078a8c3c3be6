#pragma once
// Helpers for the short texts on a tool descriptor (bubble line, run-record line, result
// summary). Progress texts never fail: a missing or mistyped argument reads as empty or zero.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_io.hpp"

namespace ruvo::tools {

// The string argument `key`, or nullopt when it is missing or not a string.
std::optional<std::string> phrase_opt(const util::Json& args, std::string_view key);
// The string argument `key`, or "" when it is missing or not a string.
std::string phrase_str(const util::Json& args, std::string_view key);
// The integer argument `key`; only JSON integers that fit a signed 64-bit value count, anything
// else reads as 0.
std::int64_t phrase_int(const util::Json& args, std::string_view key);

using Phrase = std::function<std::string(const util::Json& args)>;

// A phrase that always says `text`.
Phrase says(std::string text);

// `prefix` and the string argument `key`, cut to `max_chars` characters (0: uncut), in double
// quotes when `quoted`.
Phrase says_arg(std::string prefix, std::string key, std::size_t max_chars = 0,
                bool quoted = false);

// `prefix` and the short form (short_path) of the path in the string argument `key`.
Phrase says_path(std::string prefix, std::string key);

std::string in_quotes(std::string_view text);

// The last two parts of a path joined by a backslash ("C:\a\b\c.txt" -> "b\c.txt").
std::string short_path(std::string_view path);

// The host part of a URL: after the first "//", up to the next "/".
std::string host_of(std::string_view url);

// Lines split at line feeds, one trailing carriage return dropped from each; a final line
// feed does not start another line.
std::vector<std::string_view> lines_of(std::string_view text);

}  // namespace ruvo::tools
