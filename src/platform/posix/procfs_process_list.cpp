#include "platform/posix/procfs_process_list.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

namespace ruvo::platform {
namespace {

namespace fs = std::filesystem;

// comm holds at most this many bytes of the name (TASK_COMM_LEN less its terminator).
constexpr std::size_t kCommLength = 15;

std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<int> pid_of(const std::string& name) {
    if (name.empty() || name.size() > 9) return std::nullopt;
    int pid = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name cut to 15 bytes, completed from the first command-line words: argv[0] for a
// program, argv[1] for a script run by its interpreter. Programs that rewrite their command
// line put it all in argv[0] with spaces, so the part before the first space comes first.
std::string full_name(const std::string& comm, const std::string& cmdline) {
    if (comm.size() != kCommLength) return comm;
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < cmdline.size() && args.size() < 2) {
        std::size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        args.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& arg : args) {
        for (const auto& candidate : {arg.substr(0, arg.find(' ')), arg}) {
            std::string base = base_name(candidate);
            if (base.size() > comm.size() && base.compare(0, comm.size(), comm) == 0) return base;
        }
    }
    return comm;
}

}  // namespace

util::Result<std::vector<ProcessEntry>> ProcfsProcessList::list() {
    std::error_code ec;
    fs::directory_iterator it(proc_, ec);
    if (ec)
        return util::Error("cannot read the process table " + proc_.string() + ": " + ec.message());
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));

    std::vector<ProcessEntry> entries;
    for (const auto& entry : it) {
        const auto pid = pid_of(entry.path().filename().string());
        if (!pid) continue;
        // Each read may find the process gone; such a process is simply not listed.
        auto comm = read_file(entry.path() / "comm");
        auto statm = read_file(entry.path() / "statm");
        if (!comm || !statm) continue;
        if (!comm->empty() && comm->back() == '\n') comm->pop_back();
        std::uint64_t size_pages = 0, resident_pages = 0;
        std::istringstream fields(*statm);
        if (!(fields >> size_pages >> resident_pages)) continue;

        ProcessEntry e;
        e.pid = *pid;
        e.memory_bytes = resident_pages * page;
        e.name = full_name(*comm, read_file(entry.path() / "cmdline").value_or(""));
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    if (titles_) {
        const auto titles = titles_();
        for (auto& e : entries) {
            if (auto t = titles.find(e.pid); t != titles.end()) e.window_title = t->second;
        }
    }
    return entries;
}

}  // namespace ruvo::platform
