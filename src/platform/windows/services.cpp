// The Windows session's facilities. Unless started --headless, the cat is a pet window of its
// own (WinPetShell) with the hide shortcut; where that window cannot be made, the program runs
// without one and opens the chat in the default browser. The desktop's own facilities (screen,
// input, accessibility, clipboard, notifications) serve the agent either way.

#include "platform/services.hpp"

#include <memory>
#include <string>

#include "platform/null/null_facilities.hpp"
#include "platform/windows/chat_app_window.hpp"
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

// The chat beside the cat: the page in an app window of the chosen browser (its profile in the
// data folder), else in the default browser.
std::shared_ptr<ChatAppWindow> chat_window(const ServiceOptions& options,
                                           std::shared_ptr<AppLauncher> launcher) {
    return std::make_shared<ChatAppWindow>(options.data_dir / "chat-window", std::move(launcher),
                                           find_chat_browser(options.chat_browser));
}

WinPetShell::ChatHooks chat_hooks(std::shared_ptr<ChatAppWindow> chat) {
    WinPetShell::ChatHooks hooks;
    hooks.show = [chat](const std::string& address, const ChatAppWindow::Placement& where) {
        return chat->show(address, where);
    };
    hooks.hide = [chat] { chat->hide(); };
    return hooks;
}

}  // namespace

ServiceChoice make_services(const ServiceOptions& options) {
    ServiceChoice choice;
    Services& s = choice.services;
    s = windows_facilities(options.secrets);
    std::string chat_name;
    if (!options.headless) {
        auto chat = chat_window(options, s.launcher);
        auto pet = WinPetShell::create(chat_hooks(chat));
        if (pet) {
            s.shell = *pet;
            chat_name = chat->name();
            // Closed by the user: the chat closes as a click on the cat would close it.
            chat->on_user_closed([shell = std::weak_ptr<WinPetShell>(*pet)] {
                if (auto live = shell.lock()) live->chat_closed_by_user();
            });
            s.hotkeys = std::make_shared<Win32HotkeyService>();
        } else if (s.launcher) {
            util::log_warn(kTarget, "no pet window", {{"error", pet.error().message}});
            s.shell = std::make_shared<NullWindowShell>("no pet window");
            choice.chat_in_browser = true;
            choice.notice = "ruvo: " + pet.error().message +
                            "; the chat opens in your browser at the address printed below.\n";
        }
    }
    auto names = facility_names(s);
    if (!chat_name.empty()) names.emplace_back("chat", chat_name);
    util::log_info(kTarget, "facilities", names);

    const ShellChoice shell = options.choose_shell
                                  ? options.choose_shell(*s.processes, HostOs::Windows)
                                  : ShellChoice{ShellKind::PowerShell, {}};
    s.host = windows_host(shell.kind, shell.program);
    return choice;
}

}  // namespace ruvo::platform
