#pragma once
// RUVO's own tools for other agents: the tool-server protocol over Streamable HTTP at /mcp on
// the loopback bridge. A client proves itself with the token kept in "mcp-token" (0600) in the
// data folder; each tool call runs on the agent's queue as a run of its own, so it shows on the
// cat, asks for approval where the agent's own calls would, and appears in the Activity view.
// The address of a running RUVO is kept in "mcp-endpoint.json" for `ruvo mcp`.

#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "lib/app_state.hpp"
#include "lib/loopback_http.hpp"

namespace ruvo::lib {

inline constexpr const char* kMcpTokenFile = "mcp-token";
inline constexpr const char* kMcpEndpointFile = "mcp-endpoint.json";

// The token in the data folder, made (256 random bits) when there is none.
util::Result<std::string> mcp_token(const std::filesystem::path& data_dir);

class McpEndpoint {
  public:
    McpEndpoint(std::shared_ptr<AppState> state, std::string token);

    // Whether the request carries the token (constant-time compare).
    bool admits(const HttpRequest& req) const;
    // One request to /mcp whose token was checked.
    HttpReply handle(const HttpRequest& req);
    // Writes the address `ruvo mcp` finds this program at.
    void publish(const std::string& url) const;
    void withdraw() const;

  private:
    struct Session {
        std::string client;
        std::string version;
        std::mutex mu;
        std::map<std::string, std::stop_source> running;  // request id (as JSON text) → its stop
    };
    HttpReply answer(const util::Json& msg, const std::shared_ptr<Session>& session,
                     const std::string& new_session_id);
    util::Json call_tool(Session& session, const util::Json& id, const util::Json& params);

    std::shared_ptr<AppState> state_;
    std::string token_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
};

}  // namespace ruvo::lib
