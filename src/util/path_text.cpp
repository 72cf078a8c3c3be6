/*
 * Converts between UTF-8 strings and paths by way of char8_t strings, which std::filesystem::path
 * takes as UTF-8 on every platform.
 */
#include "util/path_text.hpp"

#include "util/text.hpp"

namespace ruvo::util {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_bytes_of(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string utf8_of(const std::filesystem::path& path) {
    return to_valid_utf8(utf8_bytes_of(path));
}

}  // namespace ruvo::util
