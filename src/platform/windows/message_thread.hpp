#pragma once
// A thread with a Win32 message queue of its own: windows, hotkeys and notification-area icons
// belong to the thread that made them, and only that thread's loop hears about them. Work is
// handed to it as functions that run between messages.

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace ruvo::platform::win {

class MessageThread {
  public:
    // `on_message` sees every message the loop takes from the queue (WM_HOTKEY, timers) that
    // is not one of the thread's own work items; it may be empty.
    explicit MessageThread(
        std::function<void(unsigned message, std::uintptr_t wparam, std::intptr_t lparam)>
            on_message = {});
    // Ends the loop and joins: what was posted and not run yet is dropped.
    ~MessageThread();
    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

    // Runs `fn` on the thread and waits for its result; fails when the loop is gone. Never
    // called from the thread itself (it would wait for itself).
    template <class Fn>
    auto call(Fn&& fn) -> util::Result<std::invoke_result_t<Fn>> {
        using R = std::invoke_result_t<Fn>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<Fn>(fn));
        auto done = task->get_future();
        if (!post([task] { (*task)(); }))
            return util::Error("the message loop's thread is not running");
        try {
            if constexpr (std::is_void_v<R>) {
                done.get();
                return {};
            } else {
                return done.get();
            }
        } catch (const std::future_error&) {
            return util::Error("the message loop's thread ended before it ran the request");
        }
    }

    // The thread's id, as the system's thread functions take it.
    unsigned long thread_id() const { return thread_id_; }

  private:
    bool post(std::function<void()> fn);
    void loop(std::promise<unsigned long> started);

    std::function<void(unsigned, std::uintptr_t, std::intptr_t)> on_message_;
    std::mutex mu_;
    std::vector<std::function<void()>> pending_;
    bool running_ = false;
    unsigned long thread_id_ = 0;
    std::thread thread_;
};

}  // namespace ruvo::platform::win
