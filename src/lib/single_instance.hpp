#pragma once
// One pet per data folder. Two programs writing the same conversation, memory and schedule
// files would overwrite each other's saves, so a second start with the same folder runs no
// agent: it asks the running one to show itself and ends. Other folders run side by side.

#include <filesystem>
#include <memory>
#include <string>

#include "platform/instance_lock.hpp"

namespace ruvo::lib {

struct InstanceDecision {
    std::unique_ptr<platform::InstanceLock> lock;  // held for the life of the program
    bool run = true;      // false: another program owns the folder; print `message`, exit 0
    std::string message;  // for standard error when `run` is false
};

// Claims `data_dir`; when another program holds it, asks it to show itself. A lock that cannot
// be made at all (a read-only folder) is logged and the program runs unguarded.
InstanceDecision claim_data_dir(const std::filesystem::path& data_dir);

// Whether a program holds `data_dir` now, asked without disturbing it.
bool data_dir_in_use(const std::filesystem::path& data_dir);

}  // namespace ruvo::lib
