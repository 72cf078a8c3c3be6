#pragma once
// The process list as the agent reads it: a table of name, id, memory and window title.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_list.hpp"

namespace ruvo::tools {

inline constexpr std::size_t kProcessRowsShown = 60;

// The processes whose name contains `filter` (ASCII case-insensitive; single quotes in the
// filter are ignored, an empty filter matches all), the first kProcessRowsShown of them, as a
// table with aligned columns ProcessName, Id, Memory(MB) and WindowTitle (the title column only
// when some listed process has a window). Without a match: a sentence saying so.
std::string process_table(const std::vector<platform::ProcessEntry>& processes,
                          const std::optional<std::string>& filter);

}  // namespace ruvo::tools
