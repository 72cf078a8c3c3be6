#include "tools/approvals.hpp"

#include <algorithm>
#include <exception>

#include "util/app_events.hpp"
#include "util/display_text.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace ruvo::tools {
namespace {

constexpr const char* kTarget = "ruvo_tools";
constexpr const char* kNotificationTitle = "RUVO needs your approval";

// A zero wait only reads the state and never blocks. A promise destroyed without a value also
// makes the future ready, so a later get() can throw.
bool is_ready(const std::future<bool>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

std::pair<std::future<bool>, std::stop_source> ApprovalTable::open(const std::string& id,
                                                                   ApprovalRequest request) {
    std::lock_guard lock(mu_);
    // The id must be new: for one still open, operator[] would return the existing entry, whose
    // future is already taken, and get_future() would throw.
    Entry& e = open_[id];
    e.request = std::move(request);
    e.order = ++opened_;
    // The returned stop_source is a copy sharing its state with the one in the table, so a stop
    // requested on either ends the broker's sleep.
    return {e.answer.get_future(), e.wake};
}

std::vector<ApprovalRequest> ApprovalTable::pending() const {
    std::vector<std::pair<std::uint64_t, ApprovalRequest>> found;
    {
        std::lock_guard lock(mu_);
        for (const auto& [id, e] : open_) found.emplace_back(e.order, e.request);
    }
    // The map is sorted by id, which says nothing about age, so the counter value copied with each
    // request restores the opening order.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ApprovalRequest> out;
    for (auto& [order, r] : found) out.push_back(std::move(r));
    return out;
}

bool ApprovalTable::answer(const std::string& id, bool approved) {
    Entry entry;
    {
        std::lock_guard lock(mu_);
        auto it = open_.find(id);
        if (it == open_.end()) return false;
        // Moved out before the erase, which would otherwise destroy the promise while it still has
        // to deliver the value.
        entry = std::move(it->second);
        open_.erase(it);
    }
    // Sent outside the lock: only the remover gets here, so the first answer wins.
    entry.answer.set_value(approved);
    // Comes after set_value so that the woken broker finds the future ready; in the reverse order
    // it could wake, see no answer and go on to another tick.
    entry.wake.request_stop();
    return true;
}

// The entry moved into the local variable dies at the return, after the lock is released; that
// stores a broken_promise error in the future, so get() throws instead of blocking forever.
bool ApprovalTable::close(const std::string& id) {
    Entry entry;
    {
        std::lock_guard lock(mu_);
        auto it = open_.find(id);
        if (it == open_.end()) return false;
        entry = std::move(it->second);
        open_.erase(it);
    }
    // The broker treats a promise dropped without a value as no answer.
    return true;
}

std::optional<ApprovalRequest> ApprovalTable::find(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = open_.find(id);
    if (it == open_.end()) return std::nullopt;
    return it->second.request;
}

bool ApprovalTable::is_open(const std::string& id) const {
    std::lock_guard lock(mu_);
    return open_.contains(id);
}

ApprovalBroker::ApprovalBroker(std::shared_ptr<util::EventBus> events,
                               std::shared_ptr<platform::Notifier> notifier,
                               std::shared_ptr<util::Clock> clock, bool enabled)
    : events_(std::move(events)),
      notifier_(std::move(notifier)),
      clock_(std::move(clock)),
      enabled_(enabled) {}

void ApprovalBroker::set_remote_hook(RemoteHook hook) {
    std::lock_guard lock(hook_mu_);
    remote_hook_ = std::move(hook);
}

bool ApprovalBroker::allow_for_session(const std::string& id) {
    auto request = table_.find(id);
    if (!request) return false;
    {
        std::lock_guard lock(session_mu_);
        session_allowed_.emplace(request->tool, request->action, request->reason);
    }
    return table_.answer(id, true);
}

ApprovalFn ApprovalBroker::approval_fn() {
    return [this](const std::string& tool, const std::string& action, const std::string& reason,
                  const CallEnv& env) { return request_approval(tool, action, reason, env); };
}

bool ApprovalBroker::request_approval(const std::string& tool, const std::string& action,
                                      const std::string& reason, const CallEnv& env) {
    if (!enabled_) return true;
    {
        std::lock_guard lock(session_mu_);
        if (session_allowed_.contains({tool, action, reason})) {
            util::log_info(kTarget, "approval given for this session already",
                           {{"tool", tool}, {"reason", reason}});
            return true;
        }
    }

    ApprovalRequest req{util::new_uuid(), tool, action, reason};
    auto [answer, wake] = table_.open(req.id, req);
    // The entry must not outlive this call, whatever a listener or hook throws.
    struct Closer {
        ApprovalTable& table;
        const std::string& id;
        ~Closer() { table.close(id); }
    } closer{table_, req.id};

    util::log_info(kTarget, "approval requested",
                   {{"id", req.id}, {"tool", tool}, {"reason", reason}});
    util::EventEmitter(*events_).approval_request(req.id, tool, action, reason);

    if (notifier_) {
        try {
            auto shown =
                notifier_->notify(kNotificationTitle, util::action_for_display(action, 120));
            if (!shown) {
                util::log_warn(kTarget, "approval notification failed",
                               {{"error", shown.error().full()}});
            }
        } catch (const std::exception& e) {
            util::log_warn(kTarget, "approval notification failed", {{"error", e.what()}});
        }
    }

    RemoteHook hook;
    {
        std::lock_guard lock(hook_mu_);
        hook = remote_hook_;
    }
    if (hook) {
        try {
            hook(req);
        } catch (const std::exception& e) {
            util::log_warn(kTarget, "approval message failed", {{"error", e.what()}});
        }
    }

    // The time limit counts from here, after every channel has been told.
    bool approved = wait_for_answer(req.id, answer, wake, env);
    util::log_info(kTarget, "approval decided",
                   {{"id", req.id}, {"approved", approved ? "true" : "false"}});
    return approved;
}

bool ApprovalBroker::wait_for_answer(const std::string& id, std::future<bool>& answer,
                                     std::stop_source wake, const CallEnv& env) {
    // The turn's stop (the user's or shutdown) ends the current tick at once; an answer does the
    // same through the table.
    std::stop_callback on_shutdown(env.stop, [wake]() mutable { wake.request_stop(); });
    const int ticks = env.scheduled_run ? kScheduledApprovalTicks : kApprovalTicks;
    for (int i = 0; i < ticks; ++i) {
        clock_->sleep_for(kApprovalTick, wake.get_token());
        if (is_ready(answer)) {
            try {
                return answer.get();
            } catch (const std::future_error&) {
                // Closed without an answer.
                table_.close(id);
                emit_expired(id);
                return false;
            }
        }
        // Checked after the answer, so one that arrives in the same tick as a stop still counts.
        if (env.stop.stop_requested()) break;
    }
    return expire(id, answer);
}

bool ApprovalBroker::expire(const std::string& id, std::future<bool>& answer) {
    // A successful close means no one can answer any more, so the refusal is final. A failed one
    // means answer() has taken the entry but may not have set the value yet; get() then blocks for
    // that short gap.
    if (!table_.close(id)) {
        // An answering side removed the entry just now; its answer is on the way and wins.
        try {
            return answer.get();
        } catch (const std::future_error&) {
        }
    }
    emit_expired(id);
    return false;
}

void ApprovalBroker::emit_expired(const std::string& id) {
    util::EventEmitter(*events_).approval_expired(id);
}

}  // namespace ruvo::tools
