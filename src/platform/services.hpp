#pragma once
// The desktop facilities the program runs with: real ones, headless ones, or test doubles.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
    // Brings a copy of `host.session` up to date with what changes while the program runs (the
    // user's consent, asked when an action first needs it); unset where nothing does.
    std::function<void(DesktopSession&)> refresh_session;
};

// The shell the agent's commands run in, as the caller picks it once processes can be run.
struct ShellChoice {
    ShellKind kind = ShellKind::Bash;
    std::filesystem::path program;  // empty when the wanted shell was not found
};

struct ServiceOptions {
    bool headless = false;               // no pet window, even where a desktop answers
    std::shared_ptr<SecretBox> secrets;  // the box the settings were read with
    // Given the runner and the system it runs on.
    std::function<ShellChoice(ProcessRunner&, HostOs)> choose_shell;
    // Where consent the desktop lets us keep (portal restore tokens) is stored; empty keeps it
    // for the run only.
    std::filesystem::path data_dir;
    // The browser program named to show the chat in an app window (Windows); empty: the usual.
    std::string chat_browser;
};

struct ServiceChoice {
    Services services;
    std::string notice;  // for the user on standard error when set (why there is no window)
    // No window to show the chat in: the program opens it in the default browser once the page
    // is served (not with --headless, whose user opens the printed address where they want).
    bool chat_in_browser = false;
};

// The facilities of this session, chosen by the system the program was built for: what answers
// (a display, a desktop) decides, the choice is logged (`facilities`). Defined once per target
// system (platform/linux/services.cpp, ...).
ServiceChoice make_services(const ServiceOptions& options);

// Each chosen facility by what it is for, named by itself, for the start-up log.
std::vector<std::pair<std::string, std::string>> facility_names(const Services& services);

}  // namespace ruvo::platform
