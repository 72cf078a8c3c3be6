#pragma once
// zip_path: a standard ZIP archive (Deflate, fixed 1980-01-01 timestamps) of one file or of a
// folder's contents.

#include <string>

#include "tools/tool_registry.hpp"

namespace ruvo::tools {

// "Created zip <dest> with <n> file(s)." — folders get entries of their own but are not counted.
// An existing `dest` is first kept for the run's undo (env.undo).
ToolResult zip_path(const std::string& source, const std::string& dest, const CallEnv& env = {});

}  // namespace ruvo::tools
