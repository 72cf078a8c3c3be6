#pragma once
// `ruvo mcp`: RUVO's tool server for clients that start their servers as programs and talk over
// standard input and output. It runs no agent of its own: each message goes to the running RUVO
// of the same data folder (its /mcp address and token are in the data folder), which is started
// first when none runs, so every call shows on the cat and asks there.

#include <chrono>
#include <filesystem>
#include <functional>

#include "util/result.hpp"

namespace ruvo::lib {

struct McpRelayOptions {
    std::filesystem::path data_dir;
    // Starts RUVO itself for this data folder.
    std::function<util::Result<void>()> start_ruvo;
    std::chrono::milliseconds start_wait{30'000};
};

// Relays until standard input ends; the exit status.
int run_mcp_relay(const McpRelayOptions& options);

// The whole `ruvo mcp` command: the data folder from the settings, `program` (this program)
// started when no RUVO runs.
int run_mcp_command(const std::filesystem::path& program);

}  // namespace ruvo::lib
