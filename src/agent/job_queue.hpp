#pragma once
// The agent queue: unbounded, many producers, one consumer. `send` never blocks.

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "tools/tool_registry.hpp"

namespace ruvo::agent {

struct ChatJob {
    std::string text;
};
struct ScheduledJob {
    std::string prompt;
    std::string taint_source;  // the task was made after reading this; its run starts tainted
};
struct NewChatJob {};
// One tool called by another program through RUVO's tool server: it runs between turns, as a
// run of its own, with the same approvals as the agent's own calls.
struct ToolCallJob {
    std::string client;  // the calling program's name, for the run's title
    std::string tool;
    util::Json args;
    std::stop_token stop;  // the caller cancelled or went away
    std::shared_ptr<std::promise<tools::ToolResult>> reply;
};

using AgentJob = std::variant<ChatJob, ScheduledJob, NewChatJob, ToolCallJob>;

class JobQueue {
  public:
    // False once the queue is closed.
    bool send(AgentJob job) {
        {
            std::lock_guard lock(mu_);
            if (closed_) return false;
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
        return true;
    }

    // Blocks until a job arrives; nullopt when the queue is closed and drained, or on stop.
    std::optional<AgentJob> receive(std::stop_token stop = {}) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, stop, [this] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty() || stop.stop_requested()) return std::nullopt;
        AgentJob job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }

    void close() {
        {
            std::lock_guard lock(mu_);
            closed_ = true;
        }
        cv_.notify_all();
    }

    // Closes the queue and drops what is still waiting: at shutdown no queued job may start
    // (its model requests would only fail). The number dropped.
    std::size_t shut_down() {
        std::size_t dropped = 0;
        {
            std::lock_guard lock(mu_);
            closed_ = true;
            dropped = jobs_.size();
            jobs_.clear();
        }
        cv_.notify_all();
        return dropped;
    }

    std::size_t size() const {
        std::lock_guard lock(mu_);
        return jobs_.size();
    }

  private:
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<AgentJob> jobs_;
    bool closed_ = false;
};

}  // namespace ruvo::agent
