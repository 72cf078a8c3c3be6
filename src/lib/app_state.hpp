#pragma once
// The one shared object every command and background task reaches. Each member is
// shareable on its own so that a task can hold just what it needs.

#include <atomic>
#include <filesystem>
#include <memory>

#include "lib/settings.hpp"
#include "llm/model_client.hpp"
#include "platform/accessibility.hpp"
#include "platform/hotkey_service.hpp"
#include "platform/input_synth.hpp"
#include "platform/notifier.hpp"
#include "platform/screen_capture.hpp"
#include "platform/secret_box.hpp"
#include "platform/window_shell.hpp"
#include "util/clock.hpp"

namespace ruvo::lib {

// The desktop facilities the program runs with (real ones, headless ones, or test doubles).
struct Platform {
    std::shared_ptr<platform::WindowShell> shell;
    std::shared_ptr<platform::Notifier> notifier;
    std::shared_ptr<platform::HotkeyService> hotkeys;
    std::shared_ptr<platform::ScreenCapture> screen;
    std::shared_ptr<platform::InputSynth> input;
    std::shared_ptr<platform::Accessibility> accessibility;
    std::shared_ptr<platform::SecretBox> secrets;
};

Platform headless_platform(std::shared_ptr<platform::SecretBox> secrets);

struct AppState {
    std::filesystem::path data_dir;
    std::shared_ptr<util::Clock> clock;
    std::shared_ptr<llm::ModelClient> model_client;
    std::shared_ptr<std::atomic<bool>> has_key = std::make_shared<std::atomic<bool>>(false);
    Platform platform;
};

}  // namespace ruvo::lib
