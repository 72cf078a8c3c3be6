#pragma once
// Starting a program in a Job Object of its own, so that the time limit, a stop or the end of
// a long-running child reaches everything it started; no console window shows (the program
// gets a hidden console of its own, as console programs need one), and only the three
// standard handles given are inherited.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/win_handle.hpp"
#include "util/result.hpp"

namespace ruvo::platform::win {

struct SpawnRequest {
    std::filesystem::path program;  // resolved
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;
    // The environment block (NAME=value\0...\0\0); empty: this process's own.
    std::wstring environment;
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
};

struct Spawned {
    Handle process;
    Handle job;  // empty when the system refused a job (the tree is then not reachable)
    DWORD pid = 0;
};

util::Result<Spawned> spawn_in_job(const SpawnRequest& request);

// Ends the whole tree (the job), or only the process when it has no job.
void kill_tree(const Spawned& spawned);

// The system's message for an error code, one line.
std::string system_message(DWORD code);

// A pipe whose ends are not inheritable (spawn_in_job hands the child its end).
util::Result<void> make_pipe(Handle& read_end, Handle& write_end);

// The null device, for a standard stream that has nothing to say.
Handle null_device(bool for_writing);

// The program's full path: `name` when it names a path (with .exe added when it has no
// extension), else the first PATH folder holding name.exe or name.com (or the name itself when
// it ends in one of those). Batch files are found only by path.
std::optional<std::filesystem::path> find_windows_program(const std::string& name);

}  // namespace ruvo::platform::win
