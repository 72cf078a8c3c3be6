#pragma once
// The commands the page invokes: names, typed arguments, and their bodies.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/app_state.hpp"
#include "util/result.hpp"

namespace ruvo::lib {

enum class ArgType { String, Bool };

struct ArgSpec {
    std::string name;
    ArgType type;
};

struct Command {
    std::string name;
    std::vector<ArgSpec> args;
    std::function<util::Result<util::Json>(AppState&, const util::Json& args)> run;
};

// The commands in registration order.
const std::vector<Command>& commands();
const Command* find_command(const std::string& name);

// Checks the argument object against the command's specs; the error names the argument and
// the command.
util::Result<void> validate_args(const Command& command, const util::Json& args);

// Validates and runs; an unknown name is an error too (callers map it to "not found").
util::Result<util::Json> invoke_command(AppState& state, const std::string& name,
                                        const util::Json& args);

// Writes NVIDIA_API_KEY (protected, Base64) into ruvo.env in `data_dir`, dropping earlier
// key lines and keeping every other line. Failures are ignored.
void save_api_key(const std::filesystem::path& data_dir, const std::string& key,
                  platform::SecretBox& box);

// A pasted message that is an API key: has_key off, the vendor prefix, no white space.
bool is_pasted_key(const std::string& trimmed, bool has_key);

}  // namespace ruvo::lib
