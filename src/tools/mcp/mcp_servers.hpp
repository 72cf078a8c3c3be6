#pragma once
// The tool servers of mcp.json, kept running: a server's program is started with RUVO and
// restarted with a growing pause when it ends or fails; a server reached over HTTP is connected
// to again the same way. Each one's state, tools and last error are there for the settings view,
// and its tools for the next turn.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/process_runner.hpp"
#include "tools/mcp/mcp_config.hpp"
#include "tools/mcp/mcp_session.hpp"

namespace ruvo::tools::mcp {

struct McpTimeouts {
    std::chrono::milliseconds start{30'000};  // the handshake and the first tool list
    std::chrono::milliseconds call{120'000};  // one tool call
    std::chrono::milliseconds first_retry{1'000};
    std::chrono::milliseconds longest_retry{60'000};
};

struct McpServerState {
    std::string name;
    std::string transport;  // "stdio" or "http"
    std::string state;      // "off", "starting", "running", "waiting" (to start again), "broken"
    std::string last_error;
    std::string protocol_version;
    std::vector<std::string> tools;
    int starts = 0;
};

struct McpToolEntry {
    std::string server;
    McpTool tool;
};

class McpServers {
  public:
    McpServers(std::filesystem::path data_dir, std::shared_ptr<platform::ProcessRunner> runner,
               McpTimeouts timeouts = {});
    ~McpServers();
    McpServers(const McpServers&) = delete;
    McpServers& operator=(const McpServers&) = delete;

    // Reads mcp.json and starts the servers it names (in the background).
    void start();
    // mcp.json changed: servers no longer named (or changed) are ended, new ones started.
    void reload();
    void stop();

    std::vector<McpServerState> states() const;
    std::string config_problem() const;
    // The tools of every running server, servers in the file's order, and a number that
    // changes whenever that list changes.
    std::pair<std::uint64_t, std::vector<McpToolEntry>> tools() const;
    // The number tools() would give now, without copying the tools.
    std::uint64_t tools_version() const;
    util::Result<McpCallResult> call(const std::string& server, const std::string& tool,
                                     const Json& arguments, std::stop_token stop);
    const McpTimeouts& timeouts() const { return timeouts_; }

  private:
    struct Connection;
    struct Server;
    void supervise(std::stop_token stop);
    void bring_up(Server& s, std::stop_token stop);
    void refresh_tools(Server& s, std::shared_ptr<Connection> conn, std::stop_token stop);
    util::Result<std::shared_ptr<Connection>> connect(const McpServerConfig& config);
    // The servers no longer wanted are handed back, to be ended outside the lock.
    std::vector<std::unique_ptr<Server>> apply_config_locked();

    std::filesystem::path data_dir_;
    std::shared_ptr<platform::ProcessRunner> runner_;
    McpTimeouts timeouts_;
    mutable std::mutex mu_;
    std::condition_variable_any wake_;
    std::vector<std::unique_ptr<Server>> servers_;
    std::string config_problem_;
    bool reload_wanted_ = false;
    std::uint64_t tools_version_ = 1;
    std::jthread thread_;
};

}  // namespace ruvo::tools::mcp
