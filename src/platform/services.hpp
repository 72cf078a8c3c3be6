#pragma once
// The desktop facilities the program runs with: real ones, headless ones, or test doubles.

#include <memory>

#include "platform/accessibility.hpp"
#include "platform/app_launcher.hpp"
#include "platform/clipboard.hpp"
#include "platform/host.hpp"
#include "platform/hotkey_service.hpp"
#include "platform/input_synth.hpp"
#include "platform/notifier.hpp"
#include "platform/process_list.hpp"
#include "platform/process_runner.hpp"
#include "platform/screen_capture.hpp"
#include "platform/secret_box.hpp"
#include "platform/window_shell.hpp"

namespace ruvo::platform {

struct Services {
    std::shared_ptr<WindowShell> shell;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<HotkeyService> hotkeys;
    std::shared_ptr<ScreenCapture> screen;
    std::shared_ptr<InputSynth> input;
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<SecretBox> secrets;
    std::shared_ptr<ProcessRunner> processes;
    std::shared_ptr<AppLauncher> launcher;
    std::shared_ptr<ProcessList> process_list;
    std::shared_ptr<Clipboard> clipboard;
    Host host;  // what the model is told about this machine, and the shell commands run in
};

}  // namespace ruvo::platform
