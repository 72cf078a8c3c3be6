#include "util/file_io.hpp"

#include <fstream>
#include <sstream>

#include "platform/os/file.hpp"
#include "util/path_text.hpp"

namespace ruvo::util {
namespace {

Result<void> write_with_access(const std::filesystem::path& path, std::string_view data,
                               os::Access access) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);

    os::ReplaceFailure failure;
    if (os::replace_file(path, data, access, failure)) return {};
    static constexpr const char* kWhat[] = {"could not create", "could not write",
                                            "could not flush", "could not replace"};
    return Error(std::string(kWhat[static_cast<int>(failure.step)]) + " " + utf8_of(failure.file),
                 Error(failure.error.message()));
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data) {
    return write_with_access(path, data, os::Access::Shared);
}

Result<void> write_file_atomic_private(const std::filesystem::path& path, std::string_view data) {
    return write_with_access(path, data, os::Access::Private);
}

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("could not open " + utf8_of(path));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return Error("could not read " + utf8_of(path));
    return ss.str();
}

}  // namespace ruvo::util
