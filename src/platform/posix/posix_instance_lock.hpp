#pragma once
// The data folder's lock on POSIX: a write lock (fcntl, on the open file description) on
// `ruvo.lock`; the file holds the owner's process id for people and scripts.
//
// The descriptor is close-on-exec and the lock is not inherited by children, so programs the
// agent starts never keep the folder claimed after RUVO has gone.

#include <filesystem>

#include "platform/instance_lock.hpp"

namespace ruvo::platform {

class PosixInstanceLock final : public InstanceLock {
  public:
    PosixInstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    ~PosixInstanceLock() override;
    PosixInstanceLock(const PosixInstanceLock&) = delete;
    PosixInstanceLock& operator=(const PosixInstanceLock&) = delete;

    const std::filesystem::path& path() const override { return path_; }

  private:
    int fd_;
    std::filesystem::path path_;
};

}  // namespace ruvo::platform
