#pragma once
// The long-lived pet tasks: the motion engine (a tick every 33 ms, the first at once) and
// the focus watcher (the focused text field every 500 ms). The engine's thread keeps the
// time and hands each tick to the window's own thread (WindowShell::post), where the tick's
// window calls need no round trips; a tick not yet run there holds back the next one. The
// accessibility query runs on the watcher's own thread, so a slow provider never delays a
// tick.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "pet/motion.hpp"
#include "platform/accessibility.hpp"
#include "platform/window_shell.hpp"
#include "util/clock.hpp"
#include "util/events.hpp"

namespace ruvo::pet {

// The focused element's rectangle when it is a combo box, a text entry or a document with
// a positive width and height; invalid otherwise or when the query fails.
FocusedFieldRect focused_field_rect(platform::Accessibility& accessibility);

struct PetEngineDeps {
    std::shared_ptr<platform::WindowShell> shell;
    std::shared_ptr<platform::Accessibility> accessibility;
    std::shared_ptr<util::EventBus> events;
    std::shared_ptr<util::Clock> clock;
    std::shared_ptr<std::atomic<bool>> chat_open;
    std::function<bool()> busy;
};

class PetEngine {
  public:
    explicit PetEngine(PetEngineDeps deps);
    ~PetEngine();
    PetEngine(const PetEngine&) = delete;
    PetEngine& operator=(const PetEngine&) = delete;

    void start();
    void stop();

    const std::shared_ptr<FocusedField>& field() const { return field_; }

  private:
    struct Ticker;
    void run_motion(std::stop_token stop);
    void post_tick(std::int64_t now);
    void run_focus(std::stop_token stop);

    PetEngineDeps deps_;
    std::shared_ptr<FocusedField> field_ = std::make_shared<FocusedField>();
    std::shared_ptr<Ticker> ticker_;
    std::jthread motion_;
    std::jthread focus_;
};

}  // namespace ruvo::pet
