#pragma once
// Settings files in the dotenv format: KEY=VALUE lines, "#" comments, an optional
// "export " prefix, single-quoted (literal) and double-quoted (with \n, \t, \", \\ escapes,
// may span lines) values. Lines that do not parse are skipped.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::lib {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

EnvPairs parse_dotenv(std::string_view text);

// Sets every variable of the file that is not set yet. A missing or unreadable file is
// skipped. Returns whether the file was read.
bool load_dotenv_file(const std::filesystem::path& path);

// The same, except for the variables named in `refused`: those are left alone whatever the
// file says. Returns the refused names the file held, in file order.
std::vector<std::string> load_dotenv_file(const std::filesystem::path& path,
                                          const std::vector<std::string>& refused);

// The first ".env" in `start` or one of its parents.
std::optional<std::filesystem::path> find_dotenv_upwards(const std::filesystem::path& start);

}  // namespace ruvo::lib
