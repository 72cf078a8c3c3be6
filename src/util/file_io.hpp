#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace ruvo::util {

// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`,
// so a crash never leaves a half-written file. Creates missing parent folders.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data);

// As above, but the file is created readable and writable by the owner only.
Result<void> write_file_atomic_private(const std::filesystem::path& path, std::string_view data);

Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace ruvo::util
