#pragma once
// ProcessRunner on Windows: CreateProcessW with pipes, in a Job Object that the time limit and
// a stop end as a whole; output as UTF-8.

#include "platform/process_runner.hpp"

namespace ruvo::platform {

class WinProcessRunner final : public ProcessRunner {
  public:
    util::Result<ProcessOutput> run(const ProcessSpec& spec, std::stop_token stop = {}) override;
    std::optional<std::filesystem::path> find_program(const std::string& name) override;
    util::Result<std::unique_ptr<ChildProcess>> start_child(const ChildSpec& spec,
                                                            ChildHandlers handlers) override;
};

}  // namespace ruvo::platform
