#pragma once
// Plain file access for the agent: read, write or append text, list a folder, search a tree by
// name. Paths are used as the model gives them, except that a leading "~" stands for the home
// folder (no variable expansion).

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/host.hpp"
#include "tools/tool_registry.hpp"

namespace ruvo::tools {

struct BinaryEnding {
    std::string_view ending;
    std::string_view advice;
};

// Endings write_file refuses, checked in this order; the first match decides the advice.
extern const std::array<BinaryEnding, 20> BINARY_EXTENSIONS;

// Folder names (lower-cased) find_files never descends into.
extern const std::array<std::string_view, 7> SKIP_DIRS;

// A folder find_files does not descend into: one of SKIP_DIRS by name, the desktop trash
// (`.local/share/Trash`), or the system trees /proc, /sys and /dev.
bool is_skipped_folder(const std::filesystem::path& folder);

inline constexpr std::size_t READ_FILE_MAX_CHARS = 20'000;
inline constexpr std::size_t FIND_FILES_MAX_RESULTS = 50;
inline constexpr std::size_t FIND_FILES_MAX_ENTRIES = 50'000;

ToolResult read_file(const std::string& path);
// An existing file is first kept for the run's undo (env.undo); see undo_store.hpp.
ToolResult write_file(const std::string& path, const std::string& content, bool append,
                      const CallEnv& env = {});
ToolResult list_dir(const std::string& path);
ToolResult find_files(const std::string& dir, const std::string& name_contains);

// A path or file name as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string lossy_path_text(const std::filesystem::path& p);

// Full Unicode lower case (locale-independent), used for case-insensitive name matching.
std::string unicode_lower(std::string_view text);

// read_file, write_file, list_dir, find_files and zip_path; `host` gives find_files' example
// folder.
void register_file_tools(ToolRegistry& registry, const platform::Host& host);

}  // namespace ruvo::tools
