#pragma once
// One running program per data folder: a write lock (fcntl, on the open file description) on
// `ruvo.lock` in the folder, held for the life of the process. The kernel drops the lock when the
// process ends, however it ends, so a lock left behind by a process that died is simply free again.
// The file holds the owner's process id for people and scripts; the lock itself, not the text,
// decides.
//
// The descriptor is close-on-exec and the lock is not inherited by children, so programs the
// agent starts never keep the folder claimed after RUVO has gone.

#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "util/result.hpp"

namespace ruvo::platform {

struct InstanceClaim;

class InstanceLock {
  public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    friend util::Result<InstanceClaim> claim_instance(const std::filesystem::path& dir);
    InstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    int fd_;
    std::filesystem::path path_;
};

struct InstanceClaim {
    std::unique_ptr<InstanceLock> lock;  // set when this process now owns the folder
    pid_t holder = 0;                    // otherwise the owner's process id (0: not visible here)
};

inline constexpr const char* kInstanceLockName = "ruvo.lock";

// Claims `dir` (which must exist). An error only when the lock file cannot be opened or locked
// for a reason other than another owner.
util::Result<InstanceClaim> claim_instance(const std::filesystem::path& dir);

}  // namespace ruvo::platform
