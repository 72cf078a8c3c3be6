#pragma once
// Two ways to take a global shortcut, tried in turn: the second only when the first cannot bind
// it. Its name says which one holds the shortcut once it is bound.

#include <memory>
#include <mutex>
#include <string>

#include "platform/hotkey_service.hpp"
#include "util/log.hpp"

namespace ruvo::platform {

class HotkeysInTurn final : public HotkeyService {
  public:
    HotkeysInTurn(std::shared_ptr<HotkeyService> first, std::shared_ptr<HotkeyService> second)
        : first_(std::move(first)), second_(std::move(second)) {}

    std::string name() const override {
        std::lock_guard lock(mu_);
        if (holder_) return holder_->name();
        return first_->name() + ", else " + second_->name();
    }

    util::Result<void> register_hotkey(const std::string& accelerator,
                                       std::function<void(bool pressed)> handler) override {
        auto first = first_->register_hotkey(accelerator, handler);
        if (first) return hold(first_);
        util::log_info("ruvo_platform", "global shortcut not bound, trying the next way",
                       {{"way", first_->name()}, {"error", first.error().message}});
        auto second = second_->register_hotkey(accelerator, std::move(handler));
        if (!second) return util::Error(first.error().message + "; " + second.error().message);
        return hold(second_);
    }

  private:
    util::Result<void> hold(const std::shared_ptr<HotkeyService>& holder) {
        std::lock_guard lock(mu_);
        holder_ = holder;
        return {};
    }

    std::shared_ptr<HotkeyService> first_;
    std::shared_ptr<HotkeyService> second_;
    mutable std::mutex mu_;
    std::shared_ptr<HotkeyService> holder_;
};

}  // namespace ruvo::platform
