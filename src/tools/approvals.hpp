#pragma once
// The approval broker: publishes a risky action to every place the user might be (the chat
// card through the event bus, a desktop notification, and Telegram through a hook), then
// waits a bounded time for the first answer. Silence, cancellation and shutdown count as no.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

#include "platform/notifier.hpp"
#include "tools/tool_registry.hpp"
#include "util/clock.hpp"
#include "util/events.hpp"

namespace ruvo::tools {

inline constexpr std::chrono::milliseconds kApprovalTick{300};
inline constexpr int kApprovalTicks = 600;           // 180 s for an interactive turn
inline constexpr int kScheduledApprovalTicks = 150;  // 45 s for a scheduled run

struct ApprovalRequest {
    std::string id;
    std::string tool;
    std::string action;
    std::string reason;
};

// The open requests: id -> the sending end of a one-shot answer. An entry exists exactly
// while a broker waits for that id and nobody has answered yet; whoever removes it answers.
class ApprovalTable {
  public:
    struct Entry {
        std::promise<bool> answer;
        std::stop_source wake;  // ends the broker's current tick early
        ApprovalRequest request;
        std::uint64_t order = 0;
    };

    // Returns the receiving end and the source that wakes the broker early.
    std::pair<std::future<bool>, std::stop_source> open(const std::string& id,
                                                        ApprovalRequest request = {});
    // Removes the entry and sends `approved` through it; false when there was none.
    bool answer(const std::string& id, bool approved);
    // Removes the entry without answering; false when it was already gone.
    bool close(const std::string& id);
    bool is_open(const std::string& id) const;
    // The request still waiting under `id`, if any.
    std::optional<ApprovalRequest> find(const std::string& id) const;
    // The requests still waiting for an answer, oldest first.
    std::vector<ApprovalRequest> pending() const;

  private:
    mutable std::mutex mu_;
    std::map<std::string, Entry> open_;
    std::uint64_t opened_ = 0;
};

class ApprovalBroker {
  public:
    // Sends the request to the bound Telegram chat and returns when that exchange is over;
    // it decides itself whether the bridge is on. Its failures are ignored.
    using RemoteHook = std::function<void(const ApprovalRequest&)>;

    ApprovalBroker(std::shared_ptr<util::EventBus> events,
                   std::shared_ptr<platform::Notifier> notifier, std::shared_ptr<util::Clock> clock,
                   bool enabled = true);

    // True only for an explicit allow. Always true, silently, when approvals are off.
    bool request_approval(const std::string& tool, const std::string& action,
                          const std::string& reason, const CallEnv& env);

    // Hands an answer to the waiting broker; false when no request with that id is open
    // (unknown, expired or already answered).
    bool answer(const std::string& id, bool approved) { return table_.answer(id, approved); }
    // Allows the request and, for the rest of this run of the program, the exact same action
    // of the same tool for the same reason: it runs again without a card. Nothing wider is
    // allowed and nothing is stored. False when no request with that id is open.
    bool allow_for_session(const std::string& id);

    void set_remote_hook(RemoteHook hook);

    // The broker as the tools see it; the broker must outlive the returned function.
    ApprovalFn approval_fn();

    bool is_open(const std::string& id) const { return table_.is_open(id); }
    // What a chat card needs for each request still waiting, oldest first: a page opened
    // after the request was sent shows its card from this.
    std::vector<ApprovalRequest> open_requests() const { return table_.pending(); }

  private:
    bool wait_for_answer(const std::string& id, std::future<bool>& answer, std::stop_source wake,
                         const CallEnv& env);
    bool expire(const std::string& id, std::future<bool>& answer);
    void emit_expired(const std::string& id);

    std::shared_ptr<util::EventBus> events_;
    std::shared_ptr<platform::Notifier> notifier_;
    std::shared_ptr<util::Clock> clock_;
    bool enabled_;
    ApprovalTable table_;
    std::mutex hook_mu_;
    RemoteHook remote_hook_;
    std::mutex session_mu_;
    std::set<std::tuple<std::string, std::string, std::string>> session_allowed_;
};

}  // namespace ruvo::tools
