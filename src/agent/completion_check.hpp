#pragma once
// The completion check: before a final answer reaches the user, test it against what the run
// actually did, and send the agent back when the work is not finished.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "llm/model_client.hpp"
#include "logger/run_log.hpp"

namespace ruvo::agent {

extern const char* const kCheckerPrompt;

// The answer (lower-cased) contains one of the phrases that claim an action.
bool claims_action(const std::string& text);

// Quoted file paths that name no existing entry: drive paths (`C:\dir\file.ext` or
// "C:\\dir\\file.ext"), and absolute or `~/` paths whose folder exists (`~` is `home`), so
// that a route such as `/api/users.json` is not taken for a file.
std::vector<std::string> find_missing_files(const std::string& text,
                                            const std::filesystem::path& home);

// "CALL ..." / "  -> OK: ..." lines of the run's tool steps, the newest 14000 bytes kept.
std::string build_ledger(const std::vector<logger::Step>& steps);

// The reason to continue read from the checker's reply, or nothing when the answer stands.
std::optional<std::string> parse_verdict(const std::optional<std::string>& content);

bool has_tool_call(const std::vector<logger::Step>& steps);

// Runs the three tests; returns a reason to send the agent back, or nothing.
// `plan_rendering` is empty when there is no plan; `home` is the user's home folder.
std::optional<std::string> check_completion(llm::ModelClient& model, const std::string& request,
                                            const std::string& answer,
                                            const std::vector<logger::Step>& steps,
                                            const std::string& plan_rendering,
                                            const std::filesystem::path& home);

}  // namespace ruvo::agent
