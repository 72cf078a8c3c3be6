#include "platform/windows/message_thread.hpp"

#include <windows.h>

namespace ruvo::platform::win {
namespace {

// Wakes the loop to run what was posted.
constexpr UINT kRunPosted = WM_APP + 0x52;

}  // namespace

MessageThread::MessageThread(
    std::function<void(unsigned, std::uintptr_t, std::intptr_t)> on_message)
    : on_message_(std::move(on_message)) {
    std::promise<unsigned long> started;
    auto id = started.get_future();
    thread_ = std::thread([this, p = std::move(started)]() mutable { loop(std::move(p)); });
    thread_id_ = id.get();
    std::lock_guard lock(mu_);
    running_ = true;
}

MessageThread::~MessageThread() {
    {
        std::lock_guard lock(mu_);
        running_ = false;
        pending_.clear();
    }
    ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
}

bool MessageThread::post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (!running_) return false;
    pending_.push_back(std::move(fn));
    return ::PostThreadMessageW(thread_id_, kRunPosted, 0, 0) != 0;
}

void MessageThread::loop(std::promise<unsigned long> started) {
    MSG msg;
    // The queue exists once the thread has asked for a message; only then can others post.
    ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    started.set_value(::GetCurrentThreadId());
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == kRunPosted) {
            std::vector<std::function<void()>> work;
            {
                std::lock_guard lock(mu_);
                work.swap(pending_);
            }
            for (auto& fn : work) fn();
            continue;
        }
        if (msg.hwnd == nullptr && on_message_) {
            on_message_(msg.message, msg.wParam, msg.lParam);
            continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

}  // namespace ruvo::platform::win
