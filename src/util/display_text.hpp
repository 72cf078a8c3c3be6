#pragma once
// An action as a person is shown it to decide on it (an approval card, notification or
// message). A run of blanks that would push the rest of a command out of sight becomes a
// visible count ("ls ~ [700 blanks] ; rm -rf d"), and a text longer than the room it gets keeps
// its start and its end, with the count of what lies between, so that what a command does at
// its end is never cut off.

#include <cstddef>
#include <string>
#include <string_view>

namespace ruvo::util {

// Runs longer than these are collapsed.
inline constexpr std::size_t kShownBlankRun = 8;
inline constexpr std::size_t kShownLineBreakRun = 2;

// `action` for showing in at most about `max_chars` characters (invalid UTF-8 shown as U+FFFD).
std::string action_for_display(std::string_view action, std::size_t max_chars);

}  // namespace ruvo::util
