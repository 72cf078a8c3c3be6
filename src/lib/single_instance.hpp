#pragma once
// One pet per data folder. Two programs writing the same conversation, memory and schedule
// files would overwrite each other's saves, so a second start with the same folder runs no
// agent: it asks the running one to show itself and ends. Other folders run side by side.

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/posix/posix_instance_lock.hpp"

namespace ruvo::lib {

// What a second start sends to the running program: "show yourself". Not SIGUSR1: the web
// view's script engine takes that one to pause its threads for garbage collection.
inline constexpr int kShowSignal = SIGUSR2;

struct InstanceDecision {
    std::unique_ptr<platform::InstanceLock> lock;  // held for the life of the program
    bool run = true;      // false: another program owns the folder; print `message`, exit 0
    std::string message;  // for standard error when `run` is false
};

// Claims `data_dir`; when another program holds it, sends it kShowSignal. A lock that cannot
// be made at all (a read-only folder) is logged and the program runs unguarded.
InstanceDecision claim_data_dir(const std::filesystem::path& data_dir);

// Whether a program holds `data_dir` now, asked without disturbing it.
bool data_dir_in_use(const std::filesystem::path& data_dir);

}  // namespace ruvo::lib
