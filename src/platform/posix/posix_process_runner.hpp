#pragma once
// ProcessRunner for POSIX systems: posix_spawn with the child as the leader of a new process
// group, stdin on /dev/null (or a pipe fed with ProcessSpec::stdin_text), both output pipes
// read together with poll, and SIGKILL to the whole group on the time limit or a stop request.
//
// The run ends when the child has exited: what it wrote is read to the end, but pipes held
// open by programs it left running in the background (a launched application) are not
// waited for, and those programs are left alone. Their pipes stay open and are read (and
// discarded) by a shared thread until they close, so such a program never dies of SIGPIPE.

#include "platform/process_runner.hpp"

namespace ruvo::platform {

class PosixProcessRunner final : public ProcessRunner {
  public:
    util::Result<ProcessOutput> run(const ProcessSpec& spec, std::stop_token stop = {}) override;
    std::optional<std::filesystem::path> find_program(const std::string& name) override;
    util::Result<std::unique_ptr<ChildProcess>> start_child(const ChildSpec& spec,
                                                            ChildHandlers handlers) override;
};

}  // namespace ruvo::platform
