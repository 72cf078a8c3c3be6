#include "tools/mcp/json_rpc.hpp"

#include "util/log.hpp"

namespace ruvo::tools::mcp {
namespace {

constexpr const char* kTarget = "ruvo_mcp";

util::Error rpc_failure(const Json& error) {
    std::string message = util::json_string(error, "message", "no message");
    if (auto code = util::json_int(error, "code")) {
        message += " (code " + std::to_string(*code) + ")";
    }
    return util::Error("the server answered with an error: " + message);
}

}  // namespace

JsonRpcPeer::JsonRpcPeer(Send send) : send_(std::move(send)) {}

util::Result<Json> JsonRpcPeer::call(const std::string& method, Json params,
                                     std::chrono::milliseconds limit, std::stop_token stop) {
    std::int64_t id = 0;
    {
        std::lock_guard lock(mu_);
        if (closed_) return util::Error(*closed_);
        id = next_id_++;
        pending_[id];
    }
    Json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) msg["params"] = std::move(params);
    if (auto sent = send_(util::dump_json(msg), stop); !sent) {
        std::lock_guard lock(mu_);
        pending_.erase(id);
        return util::Error("could not send " + method, sent.error());
    }

    std::unique_lock lock(mu_);
    const bool answered = cv_.wait_for(lock, stop, limit, [&] {
        auto it = pending_.find(id);
        return it == pending_.end() || it->second.done;
    });
    auto it = pending_.find(id);
    if (answered && it != pending_.end()) {
        util::Result<Json> result = std::move(it->second.result);
        pending_.erase(it);
        return result;
    }
    pending_.erase(id);
    lock.unlock();
    const bool stopped = stop.stop_requested();
    // The other side may stop working on it; a late answer is dropped.
    (void)notify(
        "notifications/cancelled",
        {{"requestId", id}, {"reason", stopped ? "the user stopped the task" : "timed out"}});
    if (stopped) return util::Error(util::ErrorKind::Cancelled, "stopped");
    return util::Error(
        method + " got no answer within " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
}

util::Result<void> JsonRpcPeer::notify(const std::string& method, Json params) {
    {
        std::lock_guard lock(mu_);
        if (closed_) return util::Error(*closed_);
    }
    Json msg = {{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) msg["params"] = std::move(params);
    return send_(util::dump_json(msg), {});
}

void JsonRpcPeer::answer(const Json& id, std::variant<Json, RpcError> outcome) {
    Json msg = {{"jsonrpc", "2.0"}, {"id", id}};
    if (auto* result = std::get_if<Json>(&outcome)) {
        msg["result"] = std::move(*result);
    } else {
        auto& err = std::get<RpcError>(outcome);
        msg["error"] = {{"code", err.code}, {"message", err.message}};
        if (!err.data.is_null()) msg["error"]["data"] = err.data;
    }
    (void)send_(util::dump_json(msg), {});
}

void JsonRpcPeer::receive(std::string_view message) {
    Json msg = util::parse_json(message);
    if (msg.is_discarded() || !msg.is_object()) {
        util::log_debug(kTarget, "not a JSON-RPC message",
                        {{"bytes", std::to_string(message.size())}});
        return;
    }
    const Json* method = util::json_member(msg, "method");
    const Json* id = util::json_member(msg, "id");
    if (method != nullptr && method->is_string()) {
        const Json* params = util::json_member(msg, "params");
        const Json empty = Json::object();
        const Json& p = params != nullptr ? *params : empty;
        if (id == nullptr) {
            if (on_notification_) on_notification_(method->get<std::string>(), p);
            return;
        }
        if (!on_request_) {
            answer(*id, RpcError{kMethodNotFound, "Method not found"});
            return;
        }
        answer(*id, on_request_(method->get<std::string>(), p));
        return;
    }
    // An answer to one of ours.
    auto num = id != nullptr ? util::json_int(*id) : std::nullopt;
    if (!num) return;
    std::lock_guard lock(mu_);
    auto it = pending_.find(*num);
    if (it == pending_.end()) return;  // answered after its caller gave up
    if (const Json* err = util::json_member(msg, "error")) {
        it->second.result = rpc_failure(*err);
    } else if (const Json* result = util::json_member(msg, "result")) {
        it->second.result = *result;
    } else {
        it->second.result = util::Error("the server's answer holds neither a result nor an error");
    }
    it->second.done = true;
    cv_.notify_all();
}

void JsonRpcPeer::close(const std::string& why) {
    std::lock_guard lock(mu_);
    if (!closed_) closed_ = why;
    for (auto& [id, p] : pending_) {
        if (!p.done) {
            p.result = util::Error(why);
            p.done = true;
        }
    }
    cv_.notify_all();
}

}  // namespace ruvo::tools::mcp
