#pragma once
// The loopback bridge between the page and the back end: serves the embedded page, runs
// commands (POST /api/invoke/<name>) and streams events (GET /api/events, server-sent
// events). Every /api/ request needs the per-start token; foreign Host and Origin headers
// are refused, so other sites and rebound DNS names cannot reach it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lib/app_state.hpp"
#include "lib/loopback_http.hpp"
#include "lib/mcp_endpoint.hpp"

namespace ruvo::lib {

struct StaticFile {
    std::string content_type;
    std::string body;
};

// Looks up an embedded page file by its path ("index.html", "app.js", ...).
using PageLookup = std::function<std::optional<StaticFile>(std::string_view path)>;

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; "
    "connect-src 'self'";

// 256 random bits as URL-safe Base64 without padding.
std::string new_bridge_token();

class BridgeServer {
  public:
    BridgeServer(std::shared_ptr<AppState> state, PageLookup pages, std::string token);
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Binds 127.0.0.1 (port 0: any free port) and serves on threads of its own.
    util::Result<void> start(int port);
    void stop();

    int port() const { return server_ ? server_->port() : 0; }
    const std::string& token() const { return token_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

  private:
    Admission screen(const HttpRequest& req) const;
    HttpReply respond(const HttpRequest& req);
    HttpReply route(const HttpRequest& req);
    HttpReply invoke(const std::string& name, const std::string& body);
    HttpReply event_stream();

    std::shared_ptr<AppState> state_;
    PageLookup pages_;
    std::string token_;
    std::unique_ptr<LoopbackHttpServer> server_;
    std::unique_ptr<McpEndpoint> mcp_;  // /mcp: RUVO's tools for other agents
};

// The script that hands the token to the page: from the address fragment (a browser opened
// on the printed address), unless the desktop window already injected it.
std::string bridge_script();

}  // namespace ruvo::lib
