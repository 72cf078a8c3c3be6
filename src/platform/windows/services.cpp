// The Windows session's facilities. There is no pet window on Windows yet: the program runs
// without one and, unless started --headless, opens the chat in the default browser.

#include "platform/services.hpp"

#include <memory>
#include <string>

#include "platform/null/null_facilities.hpp"
#include "util/log.hpp"

namespace ruvo::platform {
namespace {

constexpr const char* kTarget = "ruvo_lib";

Services without_a_window(std::shared_ptr<SecretBox> secrets) {
    Services s;
    s.shell = std::make_shared<NullWindowShell>();
    s.notifier = std::make_shared<NullNotifier>();
    s.hotkeys = std::make_shared<NullHotkeyService>();
    s.screen = std::make_shared<NullScreenCapture>();
    s.input = std::make_shared<NullInputSynth>();
    s.accessibility = std::make_shared<NullAccessibility>();
    s.secrets = std::move(secrets);
    return s;
}

}  // namespace

ServiceChoice make_services(const ServiceOptions& options) {
    ServiceChoice choice;
    Services& s = choice.services;
    s = without_a_window(options.secrets);
    if (!options.headless && s.launcher) {
        choice.chat_in_browser = true;
        choice.notice =
            "ruvo: RUVO has no pet window on Windows yet; the chat opens in your browser at the "
            "address printed below.\n";
    }
    util::log_info(kTarget, "facilities", facility_names(s));
    if (options.choose_shell && s.processes) {
        const ShellChoice shell = options.choose_shell(*s.processes, HostOs::Windows);
        s.host.shell = shell.kind;
        s.host.shell_program = shell.program;
    }
    s.host.os = HostOs::Windows;
    return choice;
}

}  // namespace ruvo::platform
