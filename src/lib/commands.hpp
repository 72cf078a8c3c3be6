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

// Writes NVIDIA_API_KEY (protected, Base64) and RUVO_KEY_HOST (the host it is for) into
// ruvo.env in `data_dir`, replacing earlier lines of those names and keeping every other line.
// Fails, writing nothing, when the key cannot be protected: it is never stored in the clear.
util::Result<void> save_api_key(const std::filesystem::path& data_dir, const std::string& key,
                                const std::string& host, platform::SecretBox& box);

// Sets `name` to `value` in ruvo.env in `data_dir` (the key's host after the user allowed a
// new one), keeping every other line.
util::Result<void> save_env_value(const std::filesystem::path& data_dir, const std::string& name,
                                  const std::string& value);

// A pasted message that is an API key: the vendor prefix, no white space. With a key already
// set it replaces that key (a mistyped first key can be corrected from the chat).
bool is_pasted_key(const std::string& trimmed);

}  // namespace ruvo::lib
