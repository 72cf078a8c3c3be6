#pragma once
// Paths and the UTF-8 text the rest of the program speaks. A std::string given to
// std::filesystem::path is read in the system's narrow encoding, which on Windows is the ANSI
// code page, not UTF-8: every string that becomes a path, and every path shown as text, goes
// through these two.

#include <filesystem>
#include <string>
#include <string_view>

namespace ruvo::util {

std::filesystem::path path_from_utf8(std::string_view text);

// The path as text to show: invalid sequences (a Linux file name need not be UTF-8) become
// U+FFFD.
std::string utf8_of(const std::filesystem::path& path);

// The path's UTF-8 form unchanged, for C libraries that take UTF-8 file names: where names are
// bytes, the path's own bytes even when they are not UTF-8, so the same file is found again.
std::string utf8_bytes_of(const std::filesystem::path& path);

}  // namespace ruvo::util
