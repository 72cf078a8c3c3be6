#pragma once
// One running program per data folder: a lock on `ruvo.lock` in the folder, held for the life of
// the process and dropped by the system however the process ends, so a lock left behind by a
// process that died is simply free again. The lock, not the file's text, decides.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "util/result.hpp"

namespace ruvo::platform {

// A process as the system numbers it (0: none, or not visible from here).
using ProcessId = std::int64_t;

// Held while this process owns the folder; released when destroyed.
class InstanceLock {
  public:
    virtual ~InstanceLock() = default;
    virtual const std::filesystem::path& path() const = 0;
};

struct InstanceClaim {
    std::unique_ptr<InstanceLock> lock;  // set when this process now owns the folder
    ProcessId holder = 0;                // otherwise the owner's process id (0: not visible here)
};

inline constexpr const char* kInstanceLockName = "ruvo.lock";

// Claims `dir` (which must exist). An error only when the lock file cannot be opened or locked
// for a reason other than another owner.
util::Result<InstanceClaim> claim_instance(const std::filesystem::path& dir);

}  // namespace ruvo::platform
