#pragma once
// The desktop portal on the session bus: one connection, requests that answer through a
// Response signal, and sessions closed when their owner lets go of them.

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace ruvo::platform {

// What a portal request answered: 0 granted, 1 the user refused, 2 anything else.
struct PortalResponse {
    std::uint32_t code = 2;
    GVariant* results = nullptr;  // a{sv}, owned

    PortalResponse() = default;
    PortalResponse(PortalResponse&& other) noexcept;
    PortalResponse& operator=(PortalResponse&& other) noexcept;
    PortalResponse(const PortalResponse&) = delete;
    PortalResponse& operator=(const PortalResponse&) = delete;
    ~PortalResponse();

    // Values out of the results, empty or zero when absent or of another type.
    std::string text(const char* key) const;
    GVariant* value(const char* key) const;  // new reference, or null
};

class PortalBus {
  public:
    ~PortalBus();
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    // The session bus; fails when there is none or no portal owns its name.
    static util::Result<std::shared_ptr<PortalBus>> connect();

    // The interface's "version" property; fails when the portal does not offer the interface.
    util::Result<std::uint32_t> version(const char* interface);

    // Calls a request method and waits up to `wait` for its answer. `args` is the call's tuple
    // (floating references are taken); its options must carry `token` as "handle_token".
    util::Result<PortalResponse> request(const char* interface, const char* method, GVariant* args,
                                         const std::string& token, std::chrono::milliseconds wait);

    // A method that answers directly (no request object). Returns the reply tuple.
    util::Result<GVariant*> call(const char* interface, const char* method, GVariant* args);

    // Calls a method whose reply carries one file descriptor ("h"); the caller owns it.
    util::Result<int> call_for_fd(const char* interface, const char* method, GVariant* args);

    // Ends a session the portal handed out (best effort).
    void close_session(const std::string& handle);

    // A fresh token for "handle_token" / "session_handle_token".
    static std::string new_token();

  private:
    explicit PortalBus(GDBusConnection* connection) : connection_(connection) {}
    GDBusConnection* connection_;
};

// Message of a GError, freeing it.
std::string take_error(GError* error);

}  // namespace ruvo::platform
