#include "platform/program_start.hpp"

#include "platform/posix/detached_spawn.hpp"

namespace ruvo::platform {

util::Result<void> start_program_detached(const std::filesystem::path& program,
                                          const std::vector<std::string>& args) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) cwd = "/";
    auto started = start_detached(program, argv, cwd);
    if (!started) return started.error();
    return {};
}

std::filesystem::path running_program() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("ruvo") : self;
}

}  // namespace ruvo::platform
