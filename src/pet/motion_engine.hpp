#pragma once
// The long-lived pet tasks: the motion engine (a tick every 33 ms, the first at once) and
// the focus watcher (the focused text field every 500 ms). Every tick runs on the window's
// own thread, where its window calls need no round trips. A window with a loop of its own
// keeps the time there (WindowShell::repeat), so nothing else wakes between ticks; otherwise
// the engine's thread keeps it and hands each tick over (WindowShell::post), a tick not yet
// run holding back the next one. The accessibility query runs on the watcher's own thread, so
// a slow provider never delays a tick.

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
    bool tick_on_window_timer();
    void run_focus(std::stop_token stop);

    PetEngineDeps deps_;
    std::shared_ptr<FocusedField> field_ = std::make_shared<FocusedField>();
    std::shared_ptr<Ticker> ticker_;
    std::jthread motion_;
    std::jthread focus_;
};

}  // namespace ruvo::pet
