#pragma once
// Short texts that tell the user what the agent is doing: the pet's bubble line, the description
// of a tool call in the run record, and the one-line summary of its result.

#include <string>
#include <string_view>

#include "util/json_io.hpp"

namespace ruvo::agent {

// Lower-case bubble text shown just before the tool runs ("taking a look at your screen...").
std::string status_phrase(std::string_view tool, const util::Json& args);

// One line describing the call, for the run record.
std::string describe_call(std::string_view tool, const util::Json& args);

// One line summarising what came back. `result` is the text given to the model, so a failed
// call's result already starts with "Error: ".
std::string summarize_result(std::string_view tool, bool ok, std::string_view result);

// The last two parts of a path joined by a backslash ("C:\a\b\c.txt" -> "b\c.txt").
std::string short_path(std::string_view path);

// The host part of a URL: after the first "//", up to the next "/".
std::string host_of(std::string_view url);

}  // namespace ruvo::agent
