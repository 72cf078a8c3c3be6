#pragma once
// create_document: real Office and PDF files, written by the embedded generator script run
// with the Python interpreter found on PATH.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/host.hpp"
#include "platform/process_runner.hpp"
#include "tools/tool_registry.hpp"

namespace ruvo::tools {

// The generator script, embedded at build time from resources/ruvo_docgen.py.
extern const std::string_view DOCGEN_SCRIPT;

struct DocumentToolDeps {
    std::filesystem::path data_dir;             // receives ruvo_docgen.py and the job files
    platform::ProcessRunner* runner = nullptr;  // must outlive the registry
    std::chrono::milliseconds time_limit{180'000};
    platform::Host host;  // the example path in the tool's description
    // Asked before the generator may download a missing library; unset: it never may.
    ApprovalFn approve;
};

// `format` absent: taken from the path's extension. `spec` is passed to the script unchanged.
// A library the generator lacks is installed (pip, from the network) only when the user allows
// it through deps.approve.
ToolResult create_document(const DocumentToolDeps& deps, const std::string& path,
                           const std::optional<std::string>& format, const Json& spec,
                           const CallEnv& env = {});

// The last non-blank line of a process's error output, or "unknown error".
std::string last_error_line(std::string_view err);

void register_document_tool(ToolRegistry& registry, DocumentToolDeps deps);

}  // namespace ruvo::tools
