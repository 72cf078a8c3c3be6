#pragma once
// Values the running turn shares with the command surface and the other tasks.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/conversation.hpp"
#include "util/json_io.hpp"

namespace ruvo::agent {

struct AgentStatus {
    std::atomic<bool> cancel{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> busy{false};
    std::atomic<bool> scheduled_run{false};
    std::atomic<bool> has_key{false};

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
    mutable std::mutex model_mu_;
    std::optional<std::string> model_;
};

}  // namespace ruvo::agent
