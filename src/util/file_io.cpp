/*
 * Reads whole files and replaces them atomically. Both writers share one routine that fills a
 * uniquely named temporary file, syncs it and renames it over the target, so readers see either
 * the old content or the new; they differ just in the permission bits.
 */
#include "util/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/uuid.hpp"

namespace ruvo::util {
namespace {

// Reads errno, so it must run before cleanup calls such as close or unlink can overwrite it.
Error errno_error(const std::string& what, const std::filesystem::path& p) {
    return Error(what + " " + p.string(), Error(std::strerror(errno)));
}

Result<void> write_with_mode(const std::filesystem::path& path, std::string_view data,
                             mode_t mode) {
    std::error_code ec;
    // A failure here is not reported directly; it shows up when the open below fails.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);

    std::filesystem::path tmp = path;
    // Staying in the target's folder keeps the rename on one filesystem, which its atomicity
    // depends on.
    tmp += ".tmp-" + new_uuid().substr(0, 8);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return errno_error("could not create", tmp);

    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // write may accept fewer bytes than asked, so the loop advances by n until nothing is
        // left.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error err = errno_error("could not write", tmp);
            ::close(fd);
            ::unlink(tmp.c_str());
            return err;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Syncing before the rename keeps the new name from pointing at data that has not reached the
    // disk.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        Error err = errno_error("could not flush", tmp);
        ::unlink(tmp.c_str());
        return err;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        Error err = errno_error("could not replace", path);
        ::unlink(tmp.c_str());
        return err;
    }
    return {};
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data) {
    return write_with_mode(path, data, 0644);
}

// The rename puts a new file in place, so a target that had wider permissions ends up with these.
Result<void> write_file_atomic_private(const std::filesystem::path& path, std::string_view data) {
    return write_with_mode(path, data, 0600);
}

Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("could not open " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return Error("could not read " + path.string());
    return ss.str();
}

}  // namespace ruvo::util
