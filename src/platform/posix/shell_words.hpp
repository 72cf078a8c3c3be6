#pragma once
// Splits a command-line text into words the way a POSIX shell groups them, and nothing more:
// blanks separate words; single quotes keep everything literally; double quotes keep
// everything but a backslash before $ ` " \ or a newline; a backslash outside quotes keeps
// the next character (a backslash before a newline joins the lines). There is no expansion
// of any kind ($VAR, ~, *, $(...)), no comments and no operators: `|`, `;`, `>`, `#` are
// ordinary characters.

#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ruvo::platform {

// Fails only on a quote that is never closed.
util::Result<std::vector<std::string>> split_shell_words(std::string_view text);

}  // namespace ruvo::platform
