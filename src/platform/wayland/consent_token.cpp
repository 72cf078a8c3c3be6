/*
 * Keeps a single token as the first line of a file, where an empty path means nothing is stored
 * and saving still succeeds. Saving fills a neighbouring temporary file and renames it over the
 * real one, so a failed write leaves the previous token in place.
 */
#include "platform/wayland/consent_token.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace ruvo::platform {

std::optional<std::string> ConsentToken::load() const {
    if (file_.empty()) return std::nullopt;
    std::ifstream in(file_);
    std::string token;
    // A missing file and a blank first line both count as no token.
    if (!in || !std::getline(in, token) || token.empty()) return std::nullopt;
    return token;
}

util::Result<void> ConsentToken::save(const std::string& token) const {
    if (file_.empty()) return {};
    std::error_code ec;
    // The error is ignored because the open below fails, and reports it, if the directory is still
    // missing.
    std::filesystem::create_directories(file_.parent_path(), ec);
    const std::filesystem::path temp = file_.string() + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return util::Error("cannot write " + temp.string() + ": " + std::strerror(errno));
    // An older file of another mode keeps its mode through O_CREAT: set it.
    (void)::fchmod(fd, 0600);
    const std::string line = token + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Flushed before the rename, so that a crash cannot leave the final name on unwritten data.
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !flushed) {
        std::filesystem::remove(temp, ec);
        return util::Error("cannot write " + temp.string());
    }
    std::filesystem::rename(temp, file_, ec);
    if (ec) return util::Error("cannot replace " + file_.string() + ": " + ec.message());
    return {};
}

void ConsentToken::drop() const {
    if (file_.empty()) return;
    std::error_code ec;
    std::filesystem::remove(file_, ec);
}

}  // namespace ruvo::platform
