#include "platform/posix/posix_instance_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace ruvo::platform {
namespace {

// Two one-byte locks. The claim is an open-file-description lock on byte 0: it belongs to
// our descriptor alone, so the program opening and closing the same file elsewhere (a file
// tool reading the data folder) cannot drop it, as it would a classic record lock. Those
// locks name no owner, so a classic lock on byte 1 is there to be asked who holds the folder;
// if it is ever dropped, a second start only loses the owner's name, never the claim.
constexpr off_t kClaimByte = 0;
constexpr off_t kOwnerByte = 1;

flock one_byte(short type, off_t at) {
    flock fl{};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return fl;
}

std::string os_error(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

PosixInstanceLock::~PosixInstanceLock() {
    // Closing the descriptor releases the lock; the file stays for the next start.
    if (fd_ >= 0) ::close(fd_);
}

util::Result<InstanceClaim> claim_instance(const std::filesystem::path& dir) {
    const auto path = dir / kInstanceLockName;
    // Never through a link: the claim truncates the file it opens. A link found in its place
    // is removed and the lock file made afresh.
    constexpr int kFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), kFlags, 0600);
    if (fd < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0)
        fd = ::open(path.c_str(), kFlags, 0600);
    if (fd < 0) return util::Error(os_error("cannot open the instance lock", path));

    flock claim = one_byte(F_WRLCK, kClaimByte);
    if (::fcntl(fd, F_OFD_SETLK, &claim) != 0) {
        if (errno != EACCES && errno != EAGAIN) {
            auto err = util::Error(os_error("cannot lock", path));
            ::close(fd);
            return err;
        }
        InstanceClaim taken;
        flock probe = one_byte(F_WRLCK, kOwnerByte);
        // The owner may end between the two calls; then nobody is named and the caller
        // simply reports a running instance it cannot reach.
        if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
            taken.holder = probe.l_pid;
        ::close(fd);
        return taken;
    }

    flock owner = one_byte(F_WRLCK, kOwnerByte);
    (void)::fcntl(fd, F_SETLK, &owner);
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        // Only informative: a failed write leaves the lock in force.
        (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    }
    InstanceClaim mine;
    mine.lock = std::make_unique<PosixInstanceLock>(fd, path);
    return mine;
}

}  // namespace ruvo::platform
