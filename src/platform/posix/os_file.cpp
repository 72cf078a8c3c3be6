/*
 * Wraps POSIX descriptors for whole-file replacement, private folders and move-only readers and
 * writers. Failures leave as error codes, taken from errno before any clean-up can overwrite it.
 * Replacement writes a temporary beside the target, flushes it and renames it over the target, so
 * a reader finds either the old content or the new. InFile and OutFile each own one descriptor,
 * with -1 meaning none; open must succeed before read, write_all or info is used.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/os/file.hpp"
#include "platform/os/random.hpp"

namespace ruvo::os {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() {
    return {errno, std::system_category()};
}

FileInfo info_of(const struct stat& st) {
    FileInfo info;
    info.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
                : S_ISDIR(st.st_mode) ? FileKind::Directory
                                      : FileKind::Other;
    info.size = static_cast<std::uint64_t>(st.st_size);
    // Device and inode together identify a file, so two paths to the same file give equal ids.
    info.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    return info;
}

mode_t mode_of(Access access) {
    return access == Access::Private ? 0600 : 0644;
}

bool write_fd(int fd, std::string_view data, std::error_code& ec) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = last_error();
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A name beside `path` that no other writer picks: eight random hex digits.
fs::path temporary_beside(const fs::path& path) {
    unsigned char b[4] = {};
    if (!random_bytes(b, sizeof b)) {
        // Without random bytes the process id fills the name, lowest byte first: 4660 (0x1234)
        // gives 34120000. A name already taken makes the O_EXCL open fail.
        const auto pid = static_cast<unsigned>(::getpid());
        for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(pid >> (8 * i));
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    fs::path tmp = path;
    tmp += std::string(".tmp-") + hex;
    return tmp;
}

}  // namespace

const std::error_category& file_category() {
    struct Category : std::error_category {
        const char* name() const noexcept override { return "ruvo file"; }
        std::string message(int e) const override {
            switch (static_cast<FileError>(e)) {
                case FileError::not_regular:
                    return "not a regular file";
                case FileError::is_link:
                    return "is a symbolic link";
            }
            return "file error";
        }
    };
    // Error codes compare categories by address, so there has to be a single instance.
    static const Category category;
    return category;
}

std::error_code make_error_code(FileError e) {
    return {static_cast<int>(e), file_category()};
}

FileInfo file_info(const fs::path& path, std::error_code& ec) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        ec = last_error();
        return {};
    }
    ec.clear();
    return info_of(st);
}

bool replace_file(const fs::path& path, std::string_view data, Access access,
                  ReplaceFailure& failure) {
    const fs::path tmp = temporary_beside(path);
    auto fail = [&](ReplaceStep step, const fs::path& file, std::error_code ec) {
        failure = {step, file, ec};
        ::unlink(tmp.c_str());
        return false;
    };
    // O_EXCL: a link planted under the temporary's name is never followed.
    int fd =
        ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_of(access));
    if (fd < 0) {
        // Not through fail(): the name may belong to a file this call did not create, so it must
        // not be unlinked.
        failure = {ReplaceStep::Create, tmp, last_error()};
        return false;
    }
    std::error_code ec;
    if (!write_fd(fd, data, ec)) {
        ::close(fd);
        return fail(ReplaceStep::Write, tmp, ec);
    }
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an empty or partial file.
    if (::fsync(fd) != 0) {
        ec = last_error();
        ::close(fd);
        return fail(ReplaceStep::Flush, tmp, ec);
    }
    if (::close(fd) != 0) return fail(ReplaceStep::Flush, tmp, last_error());
    // rename swaps the entry in one step within a file system, which is why the temporary sits
    // beside the target. A symbolic link at path is itself replaced, not the file it points to.
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return fail(ReplaceStep::Replace, path, last_error());
    return true;
}

void make_private_folder(const fs::path& path, std::error_code& ec) {
    ec.clear();
    // Missing parents get the default permissions; only the last folder is made private.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        ec = last_error();
        return;
    }
    // An existing folder keeps its owner's rights and loses everyone else's; a link to a
    // folder is tightened at its target, which is where the files go.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        ec = last_error();
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return;
    }
    // 0755 becomes 0700; a folder without group or other bits, such as 0500, skips the chmod.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), st.st_mode & 07700) != 0)
        ec = last_error();
}

// --- reading ---

InFile::~InFile() {
    close();
}

InFile::InFile(InFile&& other) noexcept : handle_(other.handle_), info_(other.info_) {
    // The source gives up the descriptor, so that two destructors don't close the same number.
    other.handle_ = -1;
}

InFile& InFile::operator=(InFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        info_ = other.info_;
        other.handle_ = -1;
    }
    return *this;
}

InFile InFile::open(const fs::path& path, std::error_code& ec) {
    InFile f;
    // O_NONBLOCK: a FIFO without a writer would block the open itself.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ec = last_error();
        return f;
    }
    f.handle_ = fd;
    struct stat st {};
    // Asks the opened descriptor rather than the path, so the kind describes the very file that
    // will be read even if the path changes meanwhile.
    if (::fstat(fd, &st) != 0) {
        ec = last_error();
        f.close();
        return f;
    }
    f.info_ = info_of(st);
    if (f.info_.kind != FileKind::Regular) {
        ec = f.info_.kind == FileKind::Directory ? std::make_error_code(std::errc::is_a_directory)
                                                 : make_error_code(FileError::not_regular);
        f.close();
        return f;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ec.clear();
    return f;
}

bool InFile::is_open() const {
    return handle_ >= 0;
}

// Returns 0 at end of file and may return fewer bytes than asked for. ec is set only on failure
// and not cleared on success, so the result has to be checked first.
std::ptrdiff_t InFile::read(void* buf, std::size_t n, std::error_code& ec) {
    for (;;) {
        ssize_t got = ::read(static_cast<int>(handle_), buf, n);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        ec = last_error();
        return -1;
    }
}

void InFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

// --- writing ---

OutFile::~OutFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

OutFile::OutFile(OutFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

OutFile& OutFile::operator=(OutFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

OutFile OutFile::open(const fs::path& path, OutMode mode, Access access, bool follow_links,
                      std::error_code& ec) {
    OutFile f;
    // O_APPEND puts each write at the current end of the file; O_TRUNC empties an existing one at
    // once. The permissions passed below count only when the file is created.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == OutMode::Append ? O_APPEND : O_TRUNC);
    if (!follow_links) flags |= O_NOFOLLOW;
    // Shared files get the widest the user's umask allows, as any program's would.
    int fd = ::open(path.c_str(), flags, access == Access::Private ? 0600 : 0666);
    if (fd < 0) {
        // With O_NOFOLLOW, open fails with ELOOP when the last path component is a link.
        ec = errno == ELOOP && !follow_links ? make_error_code(FileError::is_link) : last_error();
        return f;
    }
    f.handle_ = fd;
    ec.clear();
    return f;
}

bool OutFile::is_open() const {
    return handle_ >= 0;
}

bool OutFile::write_all(std::string_view data, std::error_code& ec) {
    return write_fd(static_cast<int>(handle_), data, ec);
}

FileInfo OutFile::info(std::error_code& ec) const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        ec = last_error();
        return {};
    }
    ec.clear();
    return info_of(st);
}

void OutFile::close(std::error_code& ec) {
    ec.clear();
    if (handle_ < 0) return;
    // Reports an error that the destructor would drop. The handle is cleared even then, since
    // Linux has already released the number and a second close could hit another file's.
    if (::close(static_cast<int>(handle_)) != 0) ec = last_error();
    handle_ = -1;
}

}  // namespace ruvo::os
