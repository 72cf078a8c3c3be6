#pragma once
// The table of shell-command texts that need the user's approval, and the lookup over it.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ruvo::tools {

struct RiskyPattern {
    std::string_view pattern;  // lower case; spaces are significant
    std::string_view reason;
};

// Tested in this order; the first match decides the reason.
extern const std::array<RiskyPattern, 43> risky_patterns;

// The reason of the first pattern found anywhere in the command (only ASCII letters are
// lower-cased, no word boundaries), or none when the command may run without asking.
std::optional<std::string> classify_command(std::string_view command);

}  // namespace ruvo::tools
