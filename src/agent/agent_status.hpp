#pragma once
// Values the running turn shares with the command surface and the other tasks.

#include <atomic>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/conversation.hpp"
#include "util/json_io.hpp"

namespace ruvo::agent {

struct AgentStatus {
    std::atomic<bool> paused{false};
    std::atomic<bool> busy{false};
    std::atomic<bool> has_key{false};

    // The running turn's cancellation. A turn starts a fresh one; the user's stop (and program
    // shutdown) requests it, and everything the turn started sees the same token.
    std::stop_token begin_turn() {
        std::lock_guard lock(turn_mu_);
        turn_ = std::stop_source();
        return turn_.get_token();
    }
    std::stop_token turn_token() const {
        std::lock_guard lock(turn_mu_);
        return turn_.get_token();
    }
    void cancel_turn() {
        std::lock_guard lock(turn_mu_);
        turn_.request_stop();
    }

    std::optional<std::string> model() const {
        std::lock_guard lock(model_mu_);
        return model_;
    }
    void set_model(std::optional<std::string> m) {
        std::lock_guard lock(model_mu_);
        model_ = std::move(m);
    }

    // The chat lines as shown to the user.
    DisplayHistory history;

    // The `ruvo://state` payload.
    util::Json state_json() const {
        util::Json j = util::Json::object();
        j["paused"] = paused.load();
        j["busy"] = busy.load();
        auto m = model();
        j["model"] = m ? util::Json(*m) : util::Json(nullptr);
        return j;
    }

  private:
    mutable std::mutex turn_mu_;
    std::stop_source turn_;
    mutable std::mutex model_mu_;
    std::optional<std::string> model_;
};

}  // namespace ruvo::agent
