#pragma once
// One side of a JSON-RPC 2.0 conversation whose messages travel as whole JSON texts (a line of a
// tool server's standard streams, or the body of an HTTP exchange): requests with ids and their
// answers, notifications both ways, and requests from the other side answered by a handler.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "util/json_io.hpp"
#include "util/result.hpp"

namespace ruvo::tools::mcp {

using util::Json;

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

struct RpcError {
    int code = kInternalError;
    std::string message;
    Json data;
};

class JsonRpcPeer {
  public:
    // Sends one message; a stop requested on the token may cut the sending short.
    using Send =
        std::function<util::Result<void>(const std::string& message, std::stop_token stop)>;
    // Answers a request of the other side: a result, or an error sent back as such.
    using RequestHandler =
        std::function<std::variant<Json, RpcError>(const std::string& method, const Json& params)>;
    using NotificationHandler = std::function<void(const std::string& method, const Json& params)>;

    explicit JsonRpcPeer(Send send);

    // Set before the first message arrives.
    void on_request(RequestHandler handler) { on_request_ = std::move(handler); }
    void on_notification(NotificationHandler handler) { on_notification_ = std::move(handler); }

    // Sends a request and waits for its answer, the time limit, a stop, or the other side's end.
    // On a stop or the time limit the other side is told (notifications/cancelled).
    util::Result<Json> call(const std::string& method, Json params, std::chrono::milliseconds limit,
                            std::stop_token stop = {});
    util::Result<void> notify(const std::string& method, Json params);

    // One message from the other side. Anything that is not JSON-RPC is dropped (and logged).
    void receive(std::string_view message);
    // The other side is gone: every waiting call fails with `why`, and so does every later one.
    void close(const std::string& why);

  private:
    struct Pending {
        bool done = false;
        util::Result<Json> result = util::Error("no answer");
    };
    void answer(const Json& id, std::variant<Json, RpcError> outcome);

    Send send_;
    RequestHandler on_request_;
    NotificationHandler on_notification_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, Pending> pending_;
    std::optional<std::string> closed_;
};

}  // namespace ruvo::tools::mcp
