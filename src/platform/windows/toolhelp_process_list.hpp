#pragma once
// ProcessList on Windows: the processes from a Toolhelp snapshot, their working set, and the
// title of a visible top-level window each one owns.

#include "platform/process_list.hpp"

namespace ruvo::platform {

class ToolhelpProcessList final : public ProcessList {
  public:
    util::Result<std::vector<ProcessEntry>> list() override;
};

}  // namespace ruvo::platform
