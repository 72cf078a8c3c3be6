#pragma once
// How tool groups plug into the dispatcher. Each group registers one handler per tool name;
// a handler reads its own arguments (with arg_str / arg_int, in the documented order,
// before any effect) and returns the tool's success text or its error.

#include <atomic>
#include <functional>
#include <map>
#include <stop_token>
#include <string>

#include "util/json_io.hpp"
#include "util/result.hpp"

namespace ruvo::tools {

using util::Json;
using ToolResult = util::Result<std::string>;

// Per-call surroundings a tool may need.
struct CallEnv {
    std::stop_token stop;                       // program shutdown
    const std::atomic<bool>* cancel = nullptr;  // the user's cancel flag of the running turn
    bool scheduled_run = false;                 // the turn came from the scheduler
};

// Asks the user before a risky action; true only for an explicit "allow".
// (tool name, action text shown to the user, reason, call surroundings)
using ApprovalFn = std::function<bool(const std::string& tool, const std::string& action,
                                      const std::string& reason, const CallEnv& env)>;

using ToolHandler = std::function<ToolResult(const Json& args, const CallEnv& env)>;

class ToolRegistry {
public:
    // Replaces an earlier handler of the same name.
    void add(const std::string& name, ToolHandler handler) { handlers_[name] = std::move(handler); }
    const ToolHandler* find(const std::string& name) const {
        auto it = handlers_.find(name);
        return it == handlers_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, ToolHandler> handlers_;
};

}  // namespace ruvo::tools
