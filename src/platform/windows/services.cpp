// The Windows session's facilities. Unless started --headless, the cat is a pet window of its
// own (WinPetShell) with the hide shortcut; where that window cannot be made, the program runs
// without one and opens the chat in the default browser. The desktop's own facilities (screen,
// input, accessibility, clipboard, notifications) serve the agent either way.

#include "platform/services.hpp"

#include <memory>
#include <string>

#include "platform/null/null_facilities.hpp"
#include "platform/windows/gdi_screen_capture.hpp"
#include "platform/windows/send_input_synth.hpp"
#include "platform/windows/shell_app_launcher.hpp"
#include "platform/windows/toolhelp_process_list.hpp"
#include "platform/windows/tray_notifier.hpp"
#include "platform/windows/win_clipboard.hpp"
#include "platform/windows/win_host.hpp"
#include "platform/windows/win_hotkey_service.hpp"
#include "platform/windows/win_pet_shell.hpp"
#include "platform/windows/win_process_runner.hpp"
#include "platform/windows/windows_accessibility.hpp"
#include "util/log.hpp"

namespace ruvo::platform {
namespace {

constexpr const char* kTarget = "ruvo_lib";

Services windows_facilities(std::shared_ptr<SecretBox> secrets) {
    Services s;
    s.shell = std::make_shared<NullWindowShell>();
    s.notifier = std::make_shared<TrayNotifier>();
    s.hotkeys = std::make_shared<NullHotkeyService>();
    s.screen = std::make_shared<GdiScreenCapture>();
    s.input = std::make_shared<SendInputSynth>();
    s.accessibility = std::make_shared<WindowsAccessibility>();
    s.secrets = std::move(secrets);
    s.processes = std::make_shared<WinProcessRunner>();
    s.launcher = std::make_shared<ShellAppLauncher>();
    s.process_list = std::make_shared<ToolhelpProcessList>();
    s.clipboard = std::make_shared<Win32Clipboard>();
    return s;
}

// The chat beside the cat: the page opens in the default browser, which the program can neither
// place nor hide.
WinPetShell::ChatHooks chat_hooks(std::shared_ptr<AppLauncher> launcher) {
    WinPetShell::ChatHooks hooks;
    if (!launcher) return hooks;
    hooks.show = [launcher](const std::string& address, const ChatAppWindow::Placement&) {
        return launcher->launch(address, "");
    };
    hooks.hide = [] {};
    return hooks;
}

}  // namespace

ServiceChoice make_services(const ServiceOptions& options) {
    ServiceChoice choice;
    Services& s = choice.services;
    s = windows_facilities(options.secrets);
    if (!options.headless) {
        auto pet = WinPetShell::create(chat_hooks(s.launcher));
        if (pet) {
            s.shell = *pet;
            s.hotkeys = std::make_shared<Win32HotkeyService>();
        } else if (s.launcher) {
            util::log_warn(kTarget, "no pet window", {{"error", pet.error().message}});
            choice.chat_in_browser = true;
            choice.notice = "ruvo: " + pet.error().message +
                            "; the chat opens in your browser at the address printed below.\n";
        }
    }
    util::log_info(kTarget, "facilities", facility_names(s));

    const ShellChoice shell = options.choose_shell
                                  ? options.choose_shell(*s.processes, HostOs::Windows)
                                  : ShellChoice{ShellKind::PowerShell, {}};
    s.host = windows_host(shell.kind, shell.program);
    return choice;
}

}  // namespace ruvo::platform
